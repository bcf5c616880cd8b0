/*
 * Counts, for each date of the close matrix, the instruments with a close, the members of each
 * index and, when the store keeps limit prices, those suspended or closing at a limit. It also
 * works out each float dataset's share of missing cells per month, and compounds each benchmark's
 * daily returns into a cumulative curve. The per-day work is split into row ranges by
 * parallel_for. Each range writes only its own slots of vectors sized beforehand, through
 * AlignedRows readers that each thread builds for itself.
 */
#include "report/daily_counts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "check/aligned_rows.h"
#include "check/cell_counts.h"
#include "check/day_rules.h"
#include "velmora/backtest/parallel.h"

namespace velmora::backtest::report {

namespace {

using check::AlignedRows;

// Rows of the close's dates, several threads each taking a stretch of them with readers of its own.
constexpr std::size_t MIN_ROWS_PER_THREAD = 64;

// Aligned with the close's labels, NaN everywhere when the store lacks the matrix.
AlignedRows aligned(const WideMatrix& matrix, const WideMatrix& close) {
  // Rows follow the close's dates and columns its instruments, reading close.cols() columns from
  // the first, so every reader built this way lines up cell for cell with the close.
  return AlignedRows(matrix, close.row_labels(), close.column_labels(), 0, close.cols());
}

std::vector<double> member_counts(const WideMatrix& mask, const Labels& dates) {
  // Over the close's dates and the mask's own instruments, so that a member without a close still counts.
  std::vector<double> per_day(dates.size(), 0.0);
  // Each thread builds its own reader and writes only rows first to last - 1, so per_day is shared
  // without a lock.
  parallel_for(dates.size(), MIN_ROWS_PER_THREAD, [&](std::size_t first, std::size_t last) {
    AlignedRows members(mask, dates, mask.column_labels(), 0, mask.cols());
    for (std::size_t row = first; row < last; ++row) {
      per_day[row] = static_cast<double>(check::member_count(members.row(row), mask.cols()));
    }
  });
  return per_day;
}

}  // namespace

DailyCounts daily_counts(const check::CheckedStore& store) {
  DailyCounts counts;
  const WideMatrix& close = store.dataset("close_price");
  // A close that is not float64 gives counts with no dates and no series, which the charts then
  // show as nothing to draw.
  if (close.cell_type() != CellType::float64) return counts;
  const std::size_t days = close.rows(), width = close.cols();
  counts.dates = close.row_labels().names();
  // All four series start at zero. Without limit prices only priced is filled, and the other three
  // are never added to counts below.
  std::vector<double> priced(days, 0.0), suspended(days, 0.0), at_up(days, 0.0), at_down(days, 0.0);
  parallel_for(days, MIN_ROWS_PER_THREAD, [&](std::size_t first, std::size_t last) {
    AlignedRows closes = aligned(close, close);
    AlignedRows up = aligned(store.limit_up, close), down = aligned(store.limit_down, close);
    AlignedRows flags = aligned(store.suspended, close);
    for (std::size_t row = first; row < last; ++row) {
      const double* c = closes.row(row);
      priced[row] = static_cast<double>(check::present_count(c, width));
      if (!store.has_limits) continue;
      const double *u = up.row(row), *d = down.row(row), *s = flags.row(row);
      std::size_t flagged = 0, closing_up = 0, closing_down = 0;
      for (std::size_t col = 0; col < width; ++col) {
        // Comparisons with NaN are false, so a missing flag, close or limit is counted nowhere. A
        // close equal to both limits counts as both at limit-up and at limit-down.
        flagged += s[col] == 1.0;
        closing_up += c[col] == u[col];
        closing_down += c[col] == d[col];
      }
      suspended[row] = static_cast<double>(flagged);
      at_up[row] = static_cast<double>(closing_up);
      at_down[row] = static_cast<double>(closing_down);
    }
  });
  counts.priced.push_back({"with a close", std::move(priced)});
  // Each component pairs a display name with a dataset key. A mask that is not float64 is skipped.
  for (const auto& [name, key] : store.components) {
    const WideMatrix& mask = store.dataset(key);
    if (mask.cell_type() == CellType::float64) counts.members.push_back({name, member_counts(mask, close.row_labels())});
  }
  if (!store.has_limits) return counts;
  counts.trading.push_back({"suspended", std::move(suspended)});
  counts.trading.push_back({"closing at limit-up", std::move(at_up)});
  counts.trading.push_back({"closing at limit-down", std::move(at_down)});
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
    if (matrix.cell_type() == CellType::float64 && !check::sparse_by_nature(key)) gaps.missing.push_back({key, {}});
  }
  // Each dataset on its own, on several threads.
  parallel_for(gaps.missing.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const WideMatrix& matrix = store.dataset(gaps.missing[i].first);
      std::vector<double> missing(gaps.months.size(), 0.0), cells(gaps.months.size(), 0.0);
      for (std::size_t row = 0; row < matrix.rows(); ++row) {
        const std::string& date = matrix.row_labels()[row];
        // at() always finds the month, since every dataset's dates went into the set above.
        const std::size_t month = month_at.at(date.substr(0, 4) + "-" + date.substr(4, 2));
        const double* values = matrix.float_cells() + row * matrix.cols();
        missing[month] += static_cast<double>(matrix.cols() - check::present_count(values, matrix.cols()));
        cells[month] += static_cast<double>(matrix.cols());
      }
      // For example, a month with 20 rows of 100 columns and 150 missing cells gives 150 / 2000 =
      // 0.075. A month in which this dataset has no row gets NaN.
      for (std::size_t m = 0; m < missing.size(); ++m) missing[m] = cells[m] > 0 ? missing[m] / cells[m] : NaN;
      gaps.missing[i].second = std::move(missing);
    }
  });
  return gaps;
}

BenchmarkCurves benchmark_curves(const check::CheckedStore& store) {
  std::set<std::string> dates;
  for (const auto& [name, series] : store.benchmarks) dates.insert(series.dates().begin(), series.dates().end());
  BenchmarkCurves curves;
  curves.dates.assign(dates.begin(), dates.end());
  for (const auto& [name, series] : store.benchmarks) {
    // The walk steps through the sorted union and moves the series index on only when the dates
    // match, so it expects the series' dates to be ascending.
    std::vector<double> cumulative(curves.dates.size(), NaN);
    double level = 1.0;
    std::size_t i = 0;
    for (std::size_t d = 0; d < curves.dates.size(); ++d) {
      if (i < series.size() && series.dates()[i] == curves.dates[d]) {
        const double r = series.values()[i++];
        // A non-finite return leaves the level unchanged. For example, returns 0.01 then 0.02 give
        // levels 1.01 and 1.0302, so cumulative values 0.01 and 0.0302.
        if (std::isfinite(r)) level *= 1.0 + r;
      }
      // Union dates before the series' first date stay NaN. Later dates the series lacks carry the
      // last level forward.
      if (i > 0) cumulative[d] = level - 1.0;
    }
    curves.cumulative.push_back({name, std::move(cumulative)});
  }
  return curves;
}

}  // namespace velmora::backtest::report
