/*
 * Holds the process-wide FactorService that get_instance hands out, plus the base-class defaults
 * that subclasses may override. set_instance swaps a new service in under a mutex and returns the
 * old one; ScopedFactorService uses that to install a service for its lifetime and put the
 * previous one back on destruction. get_instance fails with NoFactorServiceError until a service
 * is installed.
 */
#include "velmora/factor_service.h"

#include <mutex>

#include "messages.h"
#include "velmora/errors.h"

namespace velmora {

namespace {

// Function-local statics are built on first use, so calls made from other files' static
// initializers still find them.
std::mutex& instance_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<FactorService>& installed() {
  static std::shared_ptr<FactorService> service;
  return service;
}

}  // namespace

FactorService::~FactorService() = default;

void FactorService::get_factors_by_factor(const std::vector<std::string>& names,
                                          const std::optional<std::string>& start_date,
                                          const std::optional<std::string>& end_date,
                                          const std::function<void(QueryTable piece)>& consume) {
  // The default answers all names with one get_factors call and hands over at most one piece; an
  // absent or empty answer never reaches consume.
  std::optional<QueryTable> answer = get_factors(FactorSelection(names), start_date, end_date);
  if (answer && !answer->empty()) consume(std::move(*answer));
}

void FactorService::read_ahead(const std::vector<std::string>&, const std::optional<std::string>&,
                               const std::optional<std::string>&) {}

void FactorService::forget_read_ahead() {}

std::optional<ChangeMark> FactorService::change_mark() { return std::nullopt; }

bool FactorService::is_factor_database() const { return false; }

RecordedChanges FactorService::changes_between(const std::optional<ChangeMark>&, const ChangeMark&,
                                               const std::string&, const std::string&) {
  return {};
}

std::shared_ptr<FactorService> get_instance() {
  std::shared_ptr<FactorService> service;
  {
    // The lock covers only the copy; the returned shared_ptr keeps the service alive even if
    // another thread replaces it afterwards.
    std::lock_guard lock(instance_mutex());
    service = installed();
  }
  if (!service) throw NoFactorServiceError(messages::NO_FACTOR_SERVICE);
  return service;
}

std::shared_ptr<FactorService> set_instance(std::shared_ptr<FactorService> service) {
  std::lock_guard lock(instance_mutex());
  // Swapping leaves the old service in the parameter, which is returned, so passing null
  // uninstalls the current one.
  std::swap(installed(), service);
  return service;
}

ScopedFactorService::ScopedFactorService(std::shared_ptr<FactorService> service)
    : previous_(set_instance(std::move(service))) {}

ScopedFactorService::~ScopedFactorService() { set_instance(std::move(previous_)); }

}  // namespace velmora
