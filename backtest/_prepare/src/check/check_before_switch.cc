/*
 * Wraps a store check into the callback a write runs before switching its metadata, and builds the
 * error a strict write throws when that check finds errors.
 */
#include "check/check_before_switch.h"

#include "check/read_store_views.h"
#include "messages/check.h"
#include "messages/workflow.h"
#include "velmora/interruption.h"

namespace velmora::backtest {

namespace {

// The message gives the error count and, when there are findings, the first one, which is an error
// since errors lead the list.
std::string refusal_text(const StoreCheck& check) {
  std::string text = messages::refused_under_strict(check.summary.errors, messages::CHECK_ERROR);
  if (check.findings.empty()) return text;
  // Errors come first among the findings.
  const CheckFinding& first = check.findings.front();
  return text + messages::the_first(messages::first_finding(first.rule, first.date, first.instrument, first.subject,
                                                            first.explanation));
}

}  // namespace

StoreCheckError::StoreCheckError(StoreCheck check) : VelmoraError(refusal_text(check)), check_(std::move(check)) {}

StoreCheckError::~StoreCheckError() = default;

std::function<void(const Value& metadata)> check::check_before_switch(const std::filesystem::path& store_dir,
                                                                      std::string from, bool strict,
                                                                      std::optional<StoreCheck>& result) {
  // store_dir and result are captured by reference and must outlive the callback; from is moved
  // in.
  return [&store_dir, from = std::move(from), strict, &result](const Value& metadata) {
    try {
      result = check_read_store(read_checked_store(store_dir, metadata), from);
    } catch (const InterruptedError&) {
      throw;
    } catch (const Error&) {
      result.reset();
      if (strict) throw;
      return;
    }
    if (strict && result->has_errors()) throw StoreCheckError(*result);
  };
}

}  // namespace velmora::backtest
