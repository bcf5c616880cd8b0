/*
 * Accumulates, under one mutex, what a workflow's reads saw per factor and which benchmarks came
 * out empty, and installs such a collector per thread through a thread-local pointer.
 * ObservedReads saves the pointer it replaces and restores it when destroyed, so nested installs
 * unwind in reverse order; observing() returns whichever is current.
 */
#include "source/read_observations.h"

namespace velmora::backtest::source {

namespace {
// Per thread, so an install on one thread leaves reads on other threads unobserved.
thread_local ReadObservations* installed = nullptr;
}  // namespace

void ReadObservations::add(const std::string& factor, const FactorObservation& seen) {
  std::lock_guard lock(mutex_);
  FactorObservation* record = factors_.find(factor);
  if (!record) {
    factors_.set(factor, seen);
    return;
  }
  // Only an empty example is filled, so the first non-empty example of a factor stands.
  if (record->date_example.empty()) record->date_example = seen.date_example;
  if (record->value_example.empty()) record->value_example = seen.value_example;
  record->unparsable_dates += seen.unparsable_dates;
  record->unparsable_values += seen.unparsable_values;
  record->repeated_pairs += seen.repeated_pairs;
  // Shared keys are appended, not merged, so one key can appear more than once in a record.
  record->shared_keys.insert(record->shared_keys.end(), seen.shared_keys.begin(), seen.shared_keys.end());
  // Once set, the first column list stands.
  if (!record->columns_without_value) record->columns_without_value = seen.columns_without_value;
}

void ReadObservations::restart(const std::string& factor) {
  std::lock_guard lock(mutex_);
  // An unknown factor stays absent rather than gaining an empty record.
  if (factors_.contains(factor)) factors_.set(factor, FactorObservation());
}

void ReadObservations::empty_benchmark(const std::string& name, std::string reason) {
  std::lock_guard lock(mutex_);
  empty_benchmarks_.emplace_back(name, std::move(reason));
}

// Returns a copy, so callers iterate it without holding the lock.
OrderedMap<FactorObservation> ReadObservations::factors() const {
  std::lock_guard lock(mutex_);
  return factors_;
}

std::vector<std::pair<std::string, std::string>> ReadObservations::empty_benchmarks() const {
  std::lock_guard lock(mutex_);
  return empty_benchmarks_;
}

ReadObservations* observing() { return installed; }

ObservedReads::ObservedReads(ReadObservations* observations) : previous_(installed) { installed = observations; }

ObservedReads::~ObservedReads() { installed = previous_; }

}  // namespace velmora::backtest::source
