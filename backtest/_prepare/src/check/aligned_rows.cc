/*
 * Builds and serves the row reader. The constructor maps the reference rows and the chosen column
 * range to matrix positions once. row() then either points straight into the matrix or gathers the
 * mapped cells into gathered_, a buffer reused on every call.
 */
#include "check/aligned_rows.h"

#include <algorithm>

namespace velmora::backtest::check {

namespace {

// Maps only wanted[first, last), so entry j stands for reference column first + j; for example
// first 3 and last 5 give two entries, for columns 3 and 4.
std::vector<std::ptrdiff_t> positions(const Labels& wanted, std::size_t first, std::size_t last, const Labels& held) {
  std::vector<std::ptrdiff_t> map(last - first, -1);
  for (std::size_t i = first; i < last; ++i) {
    if (auto at = held.position(wanted[i])) map[i - first] = static_cast<std::ptrdiff_t>(*at);
  }
  return map;
}

}  // namespace

AlignedRows::AlignedRows(std::size_t width) : gathered_(width, NaN) {}

// Unlike AlignedCells, a boolean matrix is treated as absent here, so its rows read as the all-NaN
// buffer.
AlignedRows::AlignedRows(const WideMatrix& matrix, const Labels& rows, const Labels& cols, std::size_t first_col,
                         std::size_t last_col)
    : cells_(matrix.cell_count() == 0 || matrix.cell_type() != CellType::float64 ? nullptr : matrix.float_cells()),
      stride_(matrix.cols()),
      first_col_(first_col),
      gathered_(last_col - first_col, NaN) {
  if (cells_ == nullptr) return;
  same_labels_ = matrix.row_labels() == rows && matrix.column_labels() == cols;
  if (same_labels_) return;
  row_map_ = positions(rows, 0, rows.size(), matrix.row_labels());
  col_map_ = positions(cols, first_col, last_col, matrix.column_labels());
}

const double* AlignedRows::row(std::size_t row) {
  if (cells_ == nullptr) return gathered_.data();
  if (same_labels_) return cells_ + row * stride_ + first_col_;
  const std::ptrdiff_t r = row_map_[row];
  // A date the matrix lacks refills the buffer with NaN, because the previous call may have left
  // another row's values in it.
  if (r < 0) {
    std::fill(gathered_.begin(), gathered_.end(), NaN);
    return gathered_.data();
  }
  const double* cells = cells_ + static_cast<std::size_t>(r) * stride_;
  // Every one of the buffer's cells is written, so no value from an earlier row survives.
  for (std::size_t j = 0; j < col_map_.size(); ++j) gathered_[j] = col_map_[j] < 0 ? NaN : cells[col_map_[j]];
  return gathered_.data();
}

double AlignedRows::cell(std::size_t row, std::size_t j) const {
  if (cells_ == nullptr) return NaN;
  if (same_labels_) return cells_[row * stride_ + first_col_ + j];
  const std::ptrdiff_t r = row_map_[row], c = col_map_[j];
  return r < 0 || c < 0 ? NaN : cells_[static_cast<std::size_t>(r) * stride_ + static_cast<std::size_t>(c)];
}

}  // namespace velmora::backtest::check
