#pragma once

// Where the factor service's record of changes stood when a store's rows were read, kept in the store's
// meta ("factor_changes": {"database": <identity>, "change": <number>}), so that the next update reads
// again what changed after it. A store read from a service without a record carries none.

#include <optional>

#include "velmora/factor_service.h"
#include "velmora/value.h"

namespace velmora::backtest::stage {

inline constexpr const char* CHANGE_MARK_KEY = "factor_changes";

// Puts `mark` into `meta`; nothing without one.
void record_change_mark(Value& meta, const std::optional<ChangeMark>& mark);

// The mark `meta` carries; nothing when it carries none (a store written before the record, or read from a
// service without one) or a damaged one.
std::optional<ChangeMark> stored_change_mark(const Value& meta);

}  // namespace velmora::backtest::stage
