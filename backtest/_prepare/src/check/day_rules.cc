// Coverage of the closes, empty datasets and empty days.

#include <algorithm>
#include <cmath>

#include "check/day_counts.h"
#include "check/market_rules.h"
#include "check/store_rules.h"
#include "messages/check.h"

namespace velmora::backtest::check {

namespace {

// Rows that hold no value by construction: the first row of the previous close, the last two rows of the
// forward return rank (it needs the next two opens).
std::pair<std::size_t, std::size_t> structural_rows(const std::string& key) {
  if (key == "prev_close") return {1, 0};
  if (key == "forward_return_rank_cache") return {0, 2};
  return {0, 0};
}

bool row_has_value(const WideMatrix& matrix, std::size_t row) {
  const double* cells = matrix.float_cells() + row * matrix.cols();
  return std::any_of(cells, cells + matrix.cols(), [](double cell) { return !std::isnan(cell); });
}

// Empty days of a dataset (not of one sparse by nature), or the dataset empty altogether.
void check_dataset(const std::string& key, const WideMatrix& matrix, const std::string& since,
                   FindingList& findings) {
  const bool sparse = sparse_by_nature(key);
  const bool has_cells = matrix.cell_count() > 0;
  const auto [skip_first, skip_last] = structural_rows(key);
  std::size_t rows_with_value = 0;
  std::vector<std::size_t> empty_rows;
  if (has_cells && matrix.cell_type() == CellType::boolean) rows_with_value = matrix.rows();
  for (std::size_t row = 0; has_cells && matrix.cell_type() == CellType::float64 && row < matrix.rows(); ++row) {
    if (row_has_value(matrix, row)) {
      ++rows_with_value;
      // A sparse dataset has no empty day to report: one value is all there is to know.
      if (sparse) break;
    } else if (!sparse && row >= skip_first && row + skip_last < matrix.rows() && matrix.row_labels()[row] >= since) {
      empty_rows.push_back(row);
    }
  }
  if (rows_with_value > 0) {
    for (std::size_t row : empty_rows) {
      findings.add({"dataset_day_empty", CheckSeverity::error, matrix.row_labels()[row], "", key, {}, "",
                    messages::DATASET_DAY_EMPTY});
    }
    return;
  }
  const bool optional = key == "rq_get_split" || key == "rq_get_dividend";
  findings.add({"dataset_empty", optional ? CheckSeverity::warning : CheckSeverity::error, "", "", key,
                {{"rows", static_cast<double>(matrix.rows())}, {"columns", static_cast<double>(matrix.cols())}},
                "", optional ? messages::OPTIONAL_DATASET_EMPTY : messages::DATASET_EMPTY});
}

}  // namespace

bool sparse_by_nature(const std::string& key) {
  return key == "rq_get_split" || key == "rq_get_dividend" || key.starts_with("component__");
}

std::size_t first_row_from(const Labels& dates, const std::string& since) {
  const auto& names = dates.names();
  return static_cast<std::size_t>(std::lower_bound(names.begin(), names.end(), since) - names.begin());
}

void check_coverage(const CheckedStore& store, std::size_t first_row, const std::vector<std::size_t>& counts,
                    FindingList& findings) {
  const Labels& dates = store.dataset("close_price").row_labels();
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const double around = neighbour_median(counts, k);
    // A day without any close is an empty day of the close, reported as such.
    if (counts[k] == 0 || !(static_cast<double>(counts[k]) < LOW_COUNT_SHARE * around)) continue;
    findings.add({"coverage", CheckSeverity::error, dates[first_row + k], "", "close_price",
                  {{"instruments", static_cast<double>(counts[k])}, {"neighbours_median", around}}, "",
                  messages::COVERAGE});
  }
}

void check_datasets(const CheckedStore& store, const std::string& since, FindingList& findings) {
  std::vector<std::pair<const std::string*, const WideMatrix*>> datasets;
  for (const auto& [key, matrix] : store.datasets) datasets.emplace_back(&key, &matrix);
  // Each dataset on its own, on several threads.
  findings.add_in_parallel(datasets.size(), 1, [&](std::size_t first, std::size_t last, FindingList& part) {
    for (std::size_t i = first; i < last; ++i) check_dataset(*datasets[i].first, *datasets[i].second, since, part);
  });
}

}  // namespace velmora::backtest::check
