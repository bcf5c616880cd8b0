#pragma once

// The per-day and per-month figures a report draws, counted from the store's matrices in one pass each.

#include <string>
#include <utility>
#include <vector>

#include "check/checked_store.h"

namespace velmora::backtest::report {

using Series = std::pair<std::string, std::vector<double>>;  // a label, one value per date

struct DailyCounts {
  std::vector<std::string> dates;  // the close's dates
  std::vector<Series> priced;      // one series: instruments with a close
  std::vector<Series> members;     // one series per index, over the close's dates
  std::vector<Series> trading;     // suspended, at limit-up, at limit-down (empty without limit prices)
};

DailyCounts daily_counts(const check::CheckedStore& store);

struct MonthlyGaps {
  std::vector<std::string> months;  // "YYYY-MM", ascending
  // Float dataset (not the sparse events and masks) → the share of missing cells per month (NaN: no row).
  std::vector<Series> missing;
};

MonthlyGaps monthly_gaps(const check::CheckedStore& store);

struct BenchmarkCurves {
  std::vector<std::string> dates;  // the union of the series' dates
  std::vector<Series> cumulative;  // name → cumulative return over `dates` (NaN before its first date)
};

BenchmarkCurves benchmark_curves(const check::CheckedStore& store);

}  // namespace velmora::backtest::report
