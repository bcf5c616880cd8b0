#pragma once

// A float matrix read row by row through another matrix's labels: row `row` of the reference labels, over
// a range of the reference's columns, holds the cells of the same date and instruments in the matrix, NaN
// where the matrix lacks the date or an instrument. When the labels are the reference's own, a row is a
// pointer into the matrix; otherwise the label maps, built once, gather it into a buffer of the reader's
// own, so that a pass over whole rows costs no lookup per cell and no allocation.

#include <cstddef>
#include <vector>

#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest::check {

class AlignedRows {
 public:
  // Reference columns [first_col, last_col) of `cols`, rows of `rows`. A matrix without float cells (one the
  // store does not have, or a boolean one) reads as NaN everywhere.
  // REQUIRES: `matrix` outlives this reader; first_col <= last_col <= cols.size().
  AlignedRows(const WideMatrix& matrix, const Labels& rows, const Labels& cols, std::size_t first_col,
              std::size_t last_col);
  // Every cell NaN, `width` columns wide.
  explicit AlignedRows(std::size_t width);

  // The last_col − first_col cells of reference row `row`; valid until the next call.
  const double* row(std::size_t row);
  // One cell of reference row `row`, column first_col + j: for the few cells a pass looks at closer.
  double cell(std::size_t row, std::size_t j) const;

 private:
  const double* cells_ = nullptr;
  std::size_t stride_ = 0;
  std::size_t first_col_ = 0;
  bool same_labels_ = false;
  std::vector<std::ptrdiff_t> row_map_;  // reference row → matrix row, -1 when absent
  std::vector<std::ptrdiff_t> col_map_;  // reference column first_col + j → matrix column, -1 when absent
  std::vector<double> gathered_;         // NaN until a row is gathered into it
};

}  // namespace velmora::backtest::check
