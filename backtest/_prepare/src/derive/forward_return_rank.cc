/*
 * For each date t, ranks across the columns the return from the open of t+1 to the open of t+2.
 * `ranked_rows` builds each row from the values the callback adds to its ranker.
 */
#include "derive/forward_return_rank.h"

#include <cmath>

#include "matrix/row_rank.h"

namespace velmora::backtest {

WideMatrix forward_return_rank(const WideMatrix& open_price) {
  const WideMatrix open = open_price.as_float();
  const std::size_t rows = open.rows(), cols = open.cols();
  const double* in = open.float_cells();
  FloatCells cells = ranked_rows(rows, cols, [&](std::size_t t, RowRanker& ranker) {
    if (t + 2 >= rows) return;  // open[t+2] does not exist: the whole row is NaN
    const double* next = in + (t + 1) * cols;
    const double* after = in + (t + 2) * cols;
    for (std::size_t j = 0; j < cols; ++j) {
      // Example: next 10 and after 11 give 0.1. A zero or NaN open gives an infinite or NaN
      // return, which is not added, so that column is not ranked on that row.
      double r = after[j] / next[j] - 1.0;
      if (!std::isnan(r) && !std::isinf(r)) ranker.add(r, static_cast<std::uint32_t>(j));
    }
  });
  return WideMatrix::from_cells(std::move(cells), open.row_labels(), open.column_labels());
}

}  // namespace velmora::backtest
