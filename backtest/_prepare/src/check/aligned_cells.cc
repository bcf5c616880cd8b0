/*
 * Builds the label maps behind AlignedCells once, looking each reference date and instrument up in
 * the matrix's labels, so that reads need no further searching.
 */
#include "check/aligned_cells.h"

namespace velmora::backtest::check {

namespace {

std::vector<std::ptrdiff_t> positions(const Labels& wanted, const Labels& held) {
  std::vector<std::ptrdiff_t> map(wanted.size(), -1);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (auto at = held.position(wanted[i])) map[i] = static_cast<std::ptrdiff_t>(*at);
  }
  return map;
}

}  // namespace

// An empty matrix leaves cells_ null, so every read is NaN and no map is built; equal labels skip
// the maps as well.
AlignedCells::AlignedCells(const WideMatrix& matrix, const Labels& rows, const Labels& cols)
    : cells_(matrix.cell_count() == 0 ? nullptr : matrix.float_cells()), stride_(matrix.cols()) {
  if (cells_ == nullptr) return;
  same_labels_ = matrix.row_labels() == rows && matrix.column_labels() == cols;
  if (same_labels_) return;
  row_map_ = positions(rows, matrix.row_labels());
  col_map_ = positions(cols, matrix.column_labels());
}

}  // namespace velmora::backtest::check
