#pragma once

// A float matrix read through another matrix's labels: cell (row, col) of the reference labels is the cell
// of the same date and instrument in the matrix, NaN where the matrix lacks the date or the instrument. The
// label maps are built once, so reading a cell costs two lookups and no allocation; when the labels are the
// reference's own, the lookups are skipped.

#include <cstddef>
#include <vector>

#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest::check {

class AlignedCells {
 public:
  // Every cell NaN: for a matrix the store does not have.
  AlignedCells() = default;
  // REQUIRES: `matrix` is float64; it outlives this view.
  AlignedCells(const WideMatrix& matrix, const Labels& rows, const Labels& cols);

  bool present() const { return cells_ != nullptr; }

  double at(std::size_t row, std::size_t col) const {
    if (cells_ == nullptr) return NaN;
    if (same_labels_) return cells_[row * stride_ + col];
    const std::ptrdiff_t r = row_map_[row], c = col_map_[col];
    return r < 0 || c < 0 ? NaN : cells_[static_cast<std::size_t>(r) * stride_ + static_cast<std::size_t>(c)];
  }

 private:
  const double* cells_ = nullptr;
  std::size_t stride_ = 0;
  bool same_labels_ = false;
  std::vector<std::ptrdiff_t> row_map_;  // reference row → matrix row, -1 when absent
  std::vector<std::ptrdiff_t> col_map_;
};

}  // namespace velmora::backtest::check
