#include "report/daily_counts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "check/aligned_cells.h"
#include "check/store_rules.h"

namespace velmora::backtest::report {

namespace {

using check::AlignedCells;

std::vector<double> count_rows(const WideMatrix& reference, const std::function<bool(std::size_t, std::size_t)>& hit) {
  std::vector<double> counts(reference.rows(), 0.0);
  for (std::size_t row = 0; row < reference.rows(); ++row)
    for (std::size_t col = 0; col < reference.cols(); ++col) counts[row] += hit(row, col);
  return counts;
}

}  // namespace

DailyCounts daily_counts(const check::CheckedStore& store) {
  DailyCounts counts;
  const WideMatrix& close = store.dataset("close_price");
  if (close.cell_type() != CellType::float64) return counts;
  const Labels& dates = close.row_labels();
  const Labels& instruments = close.column_labels();
  counts.dates = dates.names();
  const AlignedCells closes(close, dates, instruments);
  counts.priced.push_back({"with a close", count_rows(close, [&](std::size_t r, std::size_t c) {
                             return !std::isnan(closes.at(r, c));
                           })});
  for (const auto& [name, key] : store.components) {
    const WideMatrix& mask = store.dataset(key);
    if (mask.cell_type() != CellType::float64) continue;
    // Over the close's dates and the mask's own instruments, so that a member without a close still counts.
    const AlignedCells members(mask, dates, mask.column_labels());
    std::vector<double> per_day(dates.size(), 0.0);
    for (std::size_t row = 0; row < dates.size(); ++row)
      for (std::size_t col = 0; col < mask.cols(); ++col) {
        const double cell = members.at(row, col);
        per_day[row] += !std::isnan(cell) && cell != 0.0;
      }
    counts.members.push_back({name, std::move(per_day)});
  }
  if (!store.has_limits) return counts;
  const AlignedCells up(store.limit_up, dates, instruments), down(store.limit_down, dates, instruments);
  const AlignedCells suspended = store.suspended.has_data() ? AlignedCells(store.suspended, dates, instruments)
                                                            : AlignedCells();
  counts.trading.push_back({"suspended", count_rows(close, [&](std::size_t r, std::size_t c) {
                              return suspended.at(r, c) == 1.0;
                            })});
  counts.trading.push_back({"closing at limit-up", count_rows(close, [&](std::size_t r, std::size_t c) {
                              return closes.at(r, c) == up.at(r, c);
                            })});
  counts.trading.push_back({"closing at limit-down", count_rows(close, [&](std::size_t r, std::size_t c) {
                              return closes.at(r, c) == down.at(r, c);
                            })});
  return counts;
}

MonthlyGaps monthly_gaps(const check::CheckedStore& store) {
  std::set<std::string> months;
  for (const auto& [key, matrix] : store.datasets)
    for (const auto& date : matrix.row_labels()) months.insert(date.substr(0, 4) + "-" + date.substr(4, 2));
  MonthlyGaps gaps;
  gaps.months.assign(months.begin(), months.end());
  std::map<std::string, std::size_t> month_at;
  for (std::size_t i = 0; i < gaps.months.size(); ++i) month_at[gaps.months[i]] = i;
  for (const auto& [key, matrix] : store.datasets) {
    if (matrix.cell_type() != CellType::float64 || check::sparse_by_nature(key)) continue;
    std::vector<double> missing(gaps.months.size(), 0.0), cells(gaps.months.size(), 0.0);
    for (std::size_t row = 0; row < matrix.rows(); ++row) {
      const std::string& date = matrix.row_labels()[row];
      const std::size_t month = month_at[date.substr(0, 4) + "-" + date.substr(4, 2)];
      const double* values = matrix.float_cells() + row * matrix.cols();
      const auto gaps_in_row = std::count_if(values, values + matrix.cols(), [](double v) { return std::isnan(v); });
      missing[month] += static_cast<double>(gaps_in_row);
      cells[month] += static_cast<double>(matrix.cols());
    }
    for (std::size_t m = 0; m < missing.size(); ++m) missing[m] = cells[m] > 0 ? missing[m] / cells[m] : NaN;
    gaps.missing.push_back({key, std::move(missing)});
  }
  return gaps;
}

BenchmarkCurves benchmark_curves(const check::CheckedStore& store) {
  std::set<std::string> dates;
  for (const auto& [name, series] : store.benchmarks) dates.insert(series.dates().begin(), series.dates().end());
  BenchmarkCurves curves;
  curves.dates.assign(dates.begin(), dates.end());
  for (const auto& [name, series] : store.benchmarks) {
    std::vector<double> cumulative(curves.dates.size(), NaN);
    double level = 1.0;
    std::size_t i = 0;
    for (std::size_t d = 0; d < curves.dates.size(); ++d) {
      if (i < series.size() && series.dates()[i] == curves.dates[d]) {
        const double r = series.values()[i++];
        if (std::isfinite(r)) level *= 1.0 + r;
      }
      if (i > 0) cumulative[d] = level - 1.0;
    }
    curves.cumulative.push_back({name, std::move(cumulative)});
  }
  return curves;
}

}  // namespace velmora::backtest::report
