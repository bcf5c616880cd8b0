/*
 * Takes the median of a day's neighbouring counts, leaving the day itself out so that a hole
 * cannot lower its own yardstick.
 */
#include "check/day_counts.h"

#include <algorithm>

#include "check/market_rules.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest::check {

double neighbour_median(const std::vector<std::size_t>& counts, std::size_t i) {
  std::vector<std::size_t> around;
  // The window clips at both ends: with NEIGHBOUR_DAYS 2 and i 1 in ten counts, it takes indices
  // 0, 2 and 3, and with an even number of values it averages the middle two, so 4 and 6 give 5.
  const std::size_t first = i > NEIGHBOUR_DAYS ? i - NEIGHBOUR_DAYS : 0;
  const std::size_t last = std::min(counts.size(), i + NEIGHBOUR_DAYS + 1);
  for (std::size_t k = first; k < last; ++k)
    if (k != i) around.push_back(counts[k]);
  if (around.empty()) return NaN;
  std::sort(around.begin(), around.end());
  const std::size_t middle = around.size() / 2;
  return around.size() % 2 ? static_cast<double>(around[middle])
                           : (static_cast<double>(around[middle - 1]) + static_cast<double>(around[middle])) / 2.0;
}

}  // namespace velmora::backtest::check
