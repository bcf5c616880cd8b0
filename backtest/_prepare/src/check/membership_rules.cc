// Index membership per day, and the benchmark series.

#include <algorithm>
#include <cmath>

#include "check/aligned_cells.h"
#include "check/day_counts.h"
#include "check/market_rules.h"
#include "check/store_rules.h"
#include "messages/check.h"

namespace velmora::backtest::check {

namespace {

// A member count is judged with one member of slack, so that small indexes are not flagged for one.
bool count_breaks(double count, double around) {
  return count + 1.0 < LOW_COUNT_SHARE * around || count - 1.0 > HIGH_COUNT_MULTIPLE * around;
}

void check_index(const CheckedStore& store, const std::string& name, const WideMatrix& mask, std::size_t first_row,
                 FindingList& findings) {
  const Labels& dates = mask.row_labels();
  const Labels& members = mask.column_labels();
  const AlignedCells close(store.dataset("close_price"), dates, members);
  const AlignedCells suspended = store.suspended.has_data() ? AlignedCells(store.suspended, dates, members)
                                                            : AlignedCells();
  std::vector<std::size_t> counts(mask.rows(), 0);
  for (std::size_t row = 0; row < mask.rows(); ++row) {
    const double* cells = mask.float_cells() + row * mask.cols();
    for (std::size_t col = 0; col < mask.cols(); ++col) {
      if (std::isnan(cells[col]) || cells[col] == 0.0) continue;
      ++counts[row];
      if (row < first_row || !std::isnan(close.at(row, col)) || suspended.at(row, col) == 1.0) continue;
      findings.add({"member_without_price", CheckSeverity::warning, dates[row], members[col], name, {},
                    messages::NOT_SUSPENDED, messages::MEMBER_WITHOUT_PRICE});
    }
  }
  for (std::size_t row = first_row; row < counts.size(); ++row) {
    const double around = neighbour_median(counts, row);
    if (!count_breaks(static_cast<double>(counts[row]), around)) continue;
    findings.add({"membership_count", CheckSeverity::error, dates[row], "", name,
                  {{"members", static_cast<double>(counts[row])}, {"neighbours_median", around}}, "",
                  messages::MEMBERSHIP_COUNT});
  }
  const auto nominal = nominal_index_size(name);
  if (!nominal || counts.empty()) return;
  std::vector<std::size_t> sorted = counts;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double typical = static_cast<double>(sorted[sorted.size() / 2]);
  if (std::abs(typical - *nominal) <= NOMINAL_SIZE_TOLERANCE * *nominal) return;
  findings.add({"membership_size", CheckSeverity::warning, "", "", name,
                {{"median_members", typical}, {"nominal_size", *nominal}}, "",
                messages::MEMBERSHIP_SIZE});
}

}  // namespace

void check_membership(const CheckedStore& store, const std::string& since, FindingList& findings) {
  // Each index on its own, on several threads.
  findings.add_in_parallel(store.components.size(), 1, [&](std::size_t first, std::size_t last, FindingList& part) {
    for (std::size_t i = first; i < last; ++i) {
      const auto& [name, key] = store.components[i];
      const WideMatrix& mask = store.dataset(key);
      if (mask.cell_count() == 0 || mask.cell_type() != CellType::float64) continue;
      check_index(store, name, mask, first_row_from(mask.row_labels(), since), part);
    }
  });
}

void check_benchmarks(const CheckedStore& store, FindingList& findings) {
  for (const auto& [name, series] : store.benchmarks) {
    if (series.empty()) {
      findings.add({"benchmark_empty", CheckSeverity::error, "", "", name, {}, "",
                    messages::BENCHMARK_EMPTY});
      continue;
    }
    for (std::size_t i = 0; i < series.size(); ++i) {
      const double value = series.values()[i];
      if (std::isfinite(value) && std::abs(value) <= BENCHMARK_RETURN_LIMIT) continue;
      findings.add({"benchmark_return", CheckSeverity::error, series.dates()[i], "", name, {{"return", value}}, "",
                    messages::BENCHMARK_RETURN});
    }
  }
}

}  // namespace velmora::backtest::check
