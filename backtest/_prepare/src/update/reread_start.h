#pragma once

// Where an update starts reading the factor service again when the caller names no date: the day after
// the store's last close, or earlier where stored days may have changed since the store was written.
//
// A service that keeps a record of changes (FactorService::change_mark) answers which stored days changed
// after the mark the store carries: the update re-reads from the earliest of them (all recorded changes
// for a store without a mark, or one read from another database). A service without a record cannot
// answer: the update re-reads the last `reread_days` stored days and compares them with the store.

#include <cstddef>
#include <optional>
#include <string>

#include "velmora/factor_service.h"
#include "velmora/value.h"

namespace velmora::backtest::update {

struct RereadStart {
  std::string from;    // "YYYYMMDD"
  std::string reason;  // why it is before the day after the last close; empty when it is not
  std::string note;    // said once by a factor database without a record; empty otherwise
};

// `mark`: the service's change mark, taken before any read of this update.
RereadStart reread_start(const Value& metadata, const std::string& start, FactorService& service,
                         const std::optional<ChangeMark>& mark, std::size_t reread_days);

}  // namespace velmora::backtest::update
