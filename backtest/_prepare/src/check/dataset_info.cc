/*
 * Summarises a dataset as its key, cell type, shape, filled share and first and last row labels,
 * for both wide matrices and date series.
 */
#include "velmora/backtest/store_info.h"

#include <cmath>

#include "check/cell_counts.h"

namespace velmora::backtest {

namespace {

// An empty whole gives 0.0 instead of dividing by zero; for example 3 filled of 4 cells gives
// 0.75.
double share(std::size_t part, std::size_t whole) {
  return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The cells that fill a matrix: those holding a value, or a mask's true cells.
std::size_t filled_cells(const WideMatrix& matrix) {
  const std::size_t cells = matrix.cell_count();
  if (matrix.cell_type() == CellType::float64) return check::present_count(matrix.float_cells(), cells);
  // Boolean cells are bytes, and any nonzero byte counts as filled.
  const std::uint8_t* bytes = matrix.bool_cells();
  std::size_t filled = 0;
  for (std::size_t i = 0; i < cells; ++i) filled += bytes[i] != 0;
  return filled;
}

}  // namespace

DatasetInfo dataset_info(std::string key, const WideMatrix& matrix) {
  return {std::move(key),
          matrix.cell_type() == CellType::boolean ? "bool" : "float64",
          matrix.rows(),
          matrix.cols(),
          share(filled_cells(matrix), matrix.cell_count()),
          matrix.min_row_label().value_or(""),
          matrix.max_row_label().value_or("")};
}

DatasetInfo dataset_info(std::string key, const DateSeries& series) {
  std::size_t present = 0;
  for (double value : series.values()) present += !std::isnan(value);
  // A series is one column wide; its first and last dates stand as row labels, empty strings when
  // it has none.
  return {std::move(key),
          "float64",
          series.size(),
          1,
          share(present, series.size()),
          series.empty() ? "" : series.dates()[0],
          series.empty() ? "" : series.dates()[series.size() - 1]};
}

}  // namespace velmora::backtest
