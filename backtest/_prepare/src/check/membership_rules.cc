// Index membership per day, and the benchmark series.

#include <algorithm>
#include <cmath>

#include "check/aligned_rows.h"
#include "check/cell_counts.h"
#include "check/day_counts.h"
#include "check/market_rules.h"
#include "check/day_rules.h"
#include "check/membership_rules.h"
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

// An index whose members end before the store's last day, reported on the first day of the close without them.
// Returns the rows whose member counts the neighbour rule judges: those up to the last with members when the
// membership is stale (the empty days after it are the stale finding's, and would drag the days before it
// down with them), else all.
std::size_t check_stale(const IndexMask& index, const Labels& dates, FindingList& findings) {
  const std::vector<std::size_t>& counts = index.counts;
  std::size_t last = counts.size();
  while (last > 0 && counts[last - 1] == 0) --last;
  if (last == 0 || dates.empty()) return counts.size();
  const std::string& last_member_date = index.mask.row_labels()[last - 1];
  const auto& names = dates.names();
  const auto first_without =
      static_cast<std::size_t>(std::upper_bound(names.begin(), names.end(), last_member_date) - names.begin());
  if (first_without >= names.size()) return counts.size();
  findings.add_reaching({"membership_stale", CheckSeverity::error, names[first_without], "", index.name,
                         {{"members_before", static_cast<double>(counts[last - 1])},
                          {"days_without_members", static_cast<double>(names.size() - first_without)}},
                         "", messages::MEMBERSHIP_STALE},
                        names.back());
  return last;
}

// The rules on an index's member counts, once they are all counted.
void check_counts(const IndexMask& index, const Labels& dates, FindingList& findings) {
  const std::size_t judged = check_stale(index, dates, findings);
  const std::vector<std::size_t> counts(index.counts.begin(),
                                        index.counts.begin() + static_cast<std::ptrdiff_t>(judged));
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

// Runs of trading days of the store, from the series' first quote on, without a quote: one finding per run,
// on its first day.
void check_missing_quotes(const std::string& name, const DateSeries& series, const Labels& dates,
                          FindingList& findings) {
  const auto& quoted = series.dates().names();
  const auto& days = dates.names();
  std::size_t q = 0, run_start = 0, run = 0;
  auto end_run = [&](std::size_t end) {
    if (run == 0) return;
    const std::string& last = days[end - 1];
    findings.add_reaching({"benchmark_day_missing", CheckSeverity::error, days[run_start], "", name,
                           {{"days", static_cast<double>(run)}}, run > 1 ? messages::no_quote_until(last) : "",
                           messages::BENCHMARK_DAY_MISSING},
                          last);
    run = 0;
  };
  for (std::size_t d = first_row_from(dates, quoted.front()); d < days.size(); ++d) {
    while (q < quoted.size() && quoted[q] < days[d]) ++q;
    if (q < quoted.size() && quoted[q] == days[d]) {
      end_run(d);
      continue;
    }
    if (run++ == 0) run_start = d;
  }
  end_run(days.size());
}

}  // namespace

void check_membership(const CheckedStore& store, const std::string& since, FindingList& findings) {
  std::vector<IndexMask> indexes;
  std::size_t rows = 0;
  for (const auto& [name, key] : store.components) {
    const WideMatrix& mask = store.dataset(key);
    // An index without any member is one declared without data: the notes say so.
    if (mask.cell_count() == 0 || mask.cell_type() != CellType::float64 || !has_member(mask)) continue;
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
  const Labels& dates = store.dataset("close_price").row_labels();
  for (const IndexMask& index : indexes) check_counts(index, dates, findings);
}

void check_benchmarks(const CheckedStore& store, FindingList& findings) {
  const Labels& dates = store.dataset("close_price").row_labels();
  for (const auto& [name, series] : store.benchmarks) {
    if (series.empty()) {
      findings.add({"benchmark_empty", CheckSeverity::error, "", "", name, {}, "",
                    messages::BENCHMARK_EMPTY});
      continue;
    }
    check_missing_quotes(name, series, dates, findings);
    for (std::size_t i = 0; i < series.size(); ++i) {
      const double value = series.values()[i];
      if (std::isfinite(value) && std::abs(value) <= BENCHMARK_RETURN_LIMIT) continue;
      findings.add({"benchmark_return", CheckSeverity::error, series.dates()[i], "", name, {{"return", value}}, "",
                    messages::BENCHMARK_RETURN});
    }
  }
}

}  // namespace velmora::backtest::check
