// Coverage of the closes, empty datasets and empty days.

#include <algorithm>
#include <cmath>

#include "check/cell_counts.h"
#include "check/day_counts.h"
#include "check/market_rules.h"
#include "check/day_rules.h"
#include "check/missing_days.h"
#include "derive/derivation_table.h"
#include "messages/check.h"

namespace velmora::backtest::check {

namespace {

// Rows that hold no value by construction: those before the first and after the last that the dataset's
// derivation reaches (the first row of the previous close, the last two of the forward return rank).
std::pair<std::size_t, std::size_t> structural_rows(const std::string& key) {
  const derive::BaseMatrixRow* row = derive::derivation_row(key);
  if (!row) return {0, 0};
  return {row->reach.back, row->reach.ahead};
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

// The datasets read as they came whose partial days are a gap of their own: the close's are coverage, and the
// derived datasets follow the close and the open.
bool judged_by_partial_days(const std::string& key) {
  return key == "open_price" || key == "buy_price" || key == "sell_price" || key == "industry_matrix";
}

// Days from `since` on whose values are far fewer than their neighbours' and than the close's that day.
void check_partial_days(const std::string& key, const WideMatrix& matrix, const WideMatrix& close,
                        const std::string& since, FindingList& findings) {
  if (matrix.cell_type() != CellType::float64 || matrix.cell_count() == 0 || close.cell_type() != CellType::float64)
    return;
  const std::size_t report_row = first_row_from(matrix.row_labels(), since);
  const std::size_t first = report_row > NEIGHBOUR_DAYS ? report_row - NEIGHBOUR_DAYS : 0;
  std::vector<std::size_t> counts;
  for (std::size_t row = first; row < matrix.rows(); ++row)
    counts.push_back(present_count(matrix.float_cells() + row * matrix.cols(), matrix.cols()));
  for (std::size_t row = report_row; row < matrix.rows(); ++row) {
    const std::size_t count = counts[row - first];
    const double around = neighbour_median(counts, row - first);
    // A day without any value is an empty day, reported as such.
    if (count == 0 || !(static_cast<double>(count) < LOW_COUNT_SHARE * around)) continue;
    const std::string& date = matrix.row_labels()[row];
    const std::optional<std::size_t> close_row = close.row_labels().position(date);
    const double closes = close_row ? static_cast<double>(present_count(
                                          close.float_cells() + *close_row * close.cols(), close.cols()))
                                    : 0.0;
    if (!(static_cast<double>(count) < LOW_COUNT_SHARE * closes)) continue;
    findings.add({"dataset_day_partial", CheckSeverity::error, date, "", key,
                  {{"instruments", static_cast<double>(count)}, {"neighbours_median", around}, {"closes", closes}},
                  "", messages::DATASET_DAY_PARTIAL});
  }
}

// A dataset (not one sparse by nature) whose dates stop before the close's last date, reported on the first
// date of the close it lacks.
void check_dataset_end(const std::string& key, const WideMatrix& matrix, const WideMatrix& close,
                       FindingList& findings) {
  if (sparse_by_nature(key) || key == "close_price" || close.rows() == 0) return;
  const Labels& dates = close.row_labels();
  const std::string& last = dates[dates.size() - 1];
  // A dataset without rows is an empty one, reported as such.
  if (matrix.rows() == 0 || matrix.row_labels()[matrix.rows() - 1] >= last) return;
  const auto& names = dates.names();
  const auto first_missing = static_cast<std::size_t>(
      std::upper_bound(names.begin(), names.end(), matrix.row_labels()[matrix.rows() - 1]) - names.begin());
  findings.add_reaching({"dataset_short", CheckSeverity::error, dates[first_missing], "", key,
                         {{"dates", static_cast<double>(matrix.rows())},
                          {"close_dates", static_cast<double>(dates.size())},
                          {"missing_dates", static_cast<double>(dates.size() - first_missing)}},
                         "", messages::DATASET_SHORT},
                        last);
}

}  // namespace

bool sparse_by_nature(const std::string& key) {
  const derive::BaseMatrixRow* row = derive::derivation_row(key);
  return (row && row->sparse) || key.starts_with("component__");
}

std::size_t first_row_from(const Labels& dates, const std::string& since) {
  const auto& names = dates.names();
  return static_cast<std::size_t>(std::lower_bound(names.begin(), names.end(), since) - names.begin());
}

void check_coverage(const CheckedStore& store, std::size_t first_row, const DayCounts& counts, FindingList& findings) {
  const Labels& dates = store.dataset("close_price").row_labels();
  // An instrument suspended that day is accounted for: a day whose missing closes are all suspended is whole.
  std::vector<std::size_t> accounted(counts.closes.size());
  for (std::size_t k = 0; k < accounted.size(); ++k)
    accounted[k] = counts.closes[k] + counts.suspended_without_close[k];
  for (std::size_t k = 0; k < accounted.size(); ++k) {
    const double around = neighbour_median(accounted, k);
    // A day without any close is an empty day of the close, reported as such.
    if (counts.closes[k] == 0 || !(static_cast<double>(accounted[k]) < LOW_COUNT_SHARE * around)) continue;
    findings.add({"coverage", CheckSeverity::error, dates[first_row + k], "", "close_price",
                  {{"instruments", static_cast<double>(counts.closes[k])},
                   {"suspended", static_cast<double>(counts.suspended_without_close[k])},
                   {"neighbours_median", around}},
                  "", messages::COVERAGE});
  }
}

void check_datasets(const CheckedStore& store, const std::string& since, FindingList& findings) {
  std::vector<std::pair<const std::string*, const WideMatrix*>> datasets;
  for (const auto& [key, matrix] : store.datasets) datasets.emplace_back(&key, &matrix);
  // Each dataset on its own, on several threads.
  const WideMatrix& close = store.dataset("close_price");
  findings.add_in_parallel(datasets.size(), 1, [&](std::size_t first, std::size_t last, FindingList& part) {
    for (std::size_t i = first; i < last; ++i) {
      const std::string& key = *datasets[i].first;
      const WideMatrix& matrix = *datasets[i].second;
      // A mask without any member is an index declared without data, said once in the notes.
      if (key.starts_with("component__") && !has_member(matrix)) continue;
      check_dataset(key, matrix, since, part);
      if (judged_by_partial_days(key)) check_partial_days(key, matrix, close, since, part);
      check_dataset_end(key, matrix, close, part);
      check_missing_days(key, matrix, close, part);
    }
  });
}

bool has_member(const WideMatrix& mask) {
  if (mask.cell_type() == CellType::boolean) {
    const std::uint8_t* cells = mask.bool_cells();
    return std::any_of(cells, cells + mask.cell_count(), [](std::uint8_t cell) { return cell != 0; });
  }
  const double* cells = mask.float_cells();
  return std::any_of(cells, cells + mask.cell_count(), [](double cell) { return is_member(cell); });
}

std::vector<std::string> indexes_declared_absent(const CheckedStore& store) {
  std::vector<std::string> absent;
  for (const auto& [name, key] : store.components)
    if (!has_member(store.dataset(key))) absent.push_back(name);
  return absent;
}

}  // namespace velmora::backtest::check
