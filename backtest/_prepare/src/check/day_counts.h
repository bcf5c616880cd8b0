#pragma once

// Counts per day compared with the days around them: the coverage and membership rules judge a day by its
// neighbours, not by a spread over the whole range, so a slow drift (listings, delistings) passes and a
// sudden hole does not.

#include <cstddef>
#include <vector>

namespace velmora::backtest::check {

// The median of counts[i − NEIGHBOUR_DAYS, i + NEIGHBOUR_DAYS] without counts[i] itself; NaN when the day
// has no neighbour.
double neighbour_median(const std::vector<std::size_t>& counts, std::size_t i);

}  // namespace velmora::backtest::check
