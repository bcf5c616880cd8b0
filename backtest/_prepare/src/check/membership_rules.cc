// Index membership per day, and the benchmark series.

#include <algorithm>
#include <cmath>

#include "check/aligned_rows.h"
#include "check/cell_counts.h"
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

// Rows below which a share of the masks is not worth a thread.
constexpr std::size_t MIN_ROWS_PER_THREAD = 64;

// One index's mask, its first reported row and its members per day.
struct IndexMask {
  const std::string& name;
  const WideMatrix& mask;
  std::size_t first_row;
  std::vector<std::size_t> counts;
};

// One thread's reading of one mask: the close and the suspension flags aligned with the mask's labels.
class MaskRows {
 public:
  MaskRows(const CheckedStore& store, IndexMask& index)
      : index_(index),
        closes_(store.dataset("close_price"), index.mask.row_labels(), index.mask.column_labels(), 0,
                index.mask.cols()),
        suspended_(store.suspended, index.mask.row_labels(), index.mask.column_labels(), 0, index.mask.cols()),
        without_close_(index.mask.cols()) {}

  // Counts the members of row `row` and reports those without a close on a day they are not suspended.
  void count(std::size_t row, FindingList& findings) {
    const WideMatrix& mask = index_.mask;
    const double* cells = mask.float_cells() + row * mask.cols();
    if (row < index_.first_row) {
      index_.counts[row] = member_count(cells, mask.cols());
      return;
    }
    // Without a branch per cell: every column is written into the list, which grows past the members
    // without a close only.
    const double* close_cells = closes_.row(row);
    std::size_t members = 0, found = 0;
    for (std::size_t col = 0; col < mask.cols(); ++col) {
      const bool member = is_member(cells[col]);
      members += member;
      without_close_[found] = col;
      found += member & std::isnan(close_cells[col]);
    }
    index_.counts[row] = members;
    for (std::size_t k = 0; k < found; ++k) {
      const std::size_t col = without_close_[k];
      if (suspended_.cell(row, col) == 1.0) continue;
      findings.add({"member_without_price", CheckSeverity::warning, mask.row_labels()[row],
                    mask.column_labels()[col], index_.name, {}, messages::NOT_SUSPENDED,
                    messages::MEMBER_WITHOUT_PRICE});
    }
  }

 private:
  IndexMask& index_;
  AlignedRows closes_;
  AlignedRows suspended_;
  std::vector<std::size_t> without_close_;  // members without a close on the current row
};

// The rules on an index's member counts, once they are all counted.
void check_counts(const IndexMask& index, FindingList& findings) {
  const std::vector<std::size_t>& counts = index.counts;
  for (std::size_t row = index.first_row; row < counts.size(); ++row) {
    const double around = neighbour_median(counts, row);
    if (!count_breaks(static_cast<double>(counts[row]), around)) continue;
    findings.add({"membership_count", CheckSeverity::error, index.mask.row_labels()[row], "", index.name,
                  {{"members", static_cast<double>(counts[row])}, {"neighbours_median", around}}, "",
                  messages::MEMBERSHIP_COUNT});
  }
  const auto nominal = nominal_index_size(index.name);
  if (!nominal || counts.empty()) return;
  std::vector<std::size_t> sorted = counts;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double typical = static_cast<double>(sorted[sorted.size() / 2]);
  if (std::abs(typical - *nominal) <= NOMINAL_SIZE_TOLERANCE * *nominal) return;
  findings.add({"membership_size", CheckSeverity::warning, "", "", index.name,
                {{"median_members", typical}, {"nominal_size", *nominal}}, "",
                messages::MEMBERSHIP_SIZE});
}

}  // namespace

void check_membership(const CheckedStore& store, const std::string& since, FindingList& findings) {
  std::vector<IndexMask> indexes;
  std::size_t rows = 0;
  for (const auto& [name, key] : store.components) {
    const WideMatrix& mask = store.dataset(key);
    if (mask.cell_count() == 0 || mask.cell_type() != CellType::float64) continue;
    indexes.push_back({name, mask, first_row_from(mask.row_labels(), since), std::vector<std::size_t>(mask.rows())});
    rows = std::max(rows, mask.rows());
  }
  // Day by day through every mask, the days split across threads: the masks usually share the close's
  // dates, and a day's close, read for the first mask, is still in the cache for the others.
  findings.add_in_parallel(rows, MIN_ROWS_PER_THREAD, [&](std::size_t first, std::size_t last, FindingList& part) {
    std::vector<MaskRows> masks;
    for (IndexMask& index : indexes) masks.emplace_back(store, index);
    for (std::size_t row = first; row < last; ++row) {
      for (std::size_t i = 0; i < masks.size(); ++i)
        if (row < indexes[i].mask.rows()) masks[i].count(row, part);
    }
  });
  for (const IndexMask& index : indexes) check_counts(index, findings);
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
