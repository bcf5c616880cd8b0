#pragma once

// The rules on prices, one pass over the close's rows with one state per instrument: invalid prices,
// prices outside the limits, the limits themselves, jumps, splits and dividends without a move, scale
// errors, stale closes and suspended cells with a close. Each row is screened whole first (price_screen.h);
// the rules themselves run on the cells the screen picks.

#include <cstddef>
#include <vector>

#include "check/checked_store.h"
#include "check/finding_list.h"

namespace velmora::backtest::check {

// Per day of the rows checked, for the coverage rule.
struct DayCounts {
  std::vector<std::size_t> closes;                   // instruments with a usable close
  std::vector<std::size_t> suspended_without_close;  // instruments flagged suspended, without a close
};

// Checks rows [first_row, end) of the close and the prices aligned with it, and counts their instruments.
DayCounts check_prices(const CheckedStore& store, std::size_t first_row, FindingList& findings);

}  // namespace velmora::backtest::check
