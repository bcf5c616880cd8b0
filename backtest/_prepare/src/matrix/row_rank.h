#pragma once

// Average ranks within one row, shared by WideMatrix::rank and the forward-return rank.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/backtest/cells.h"
#include "velmora/backtest/parallel.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest {

// Ranks the values of one row. Usage: clear(), add(value, column) for every non-NaN cell, then
// write_ranks(out_row), which sets out_row[column] to the 1-based rank of its value, ties sharing the mean of
// the positions they span. Cells never added are left as they are. Keeps its buffers between rows so that
// ranking a matrix allocates once per thread.
class RowRanker {
 public:
  void clear() { entries_.clear(); }
  void add(double value, std::uint32_t column);
  void write_ranks(double* out_row);

 private:
  struct Entry {
    std::uint64_t key;  // the value's bits, mapped so that unsigned order is numeric order
    std::uint32_t column;
  };
  void sort_entries();

  std::vector<Entry> entries_;
  std::vector<Entry> scratch_;
};

// The cells of a rows x cols float matrix whose row i holds the ranks of the values `add_row(i, ranker)`
// adds to the ranker, NaN where it adds nothing. The rows are ranked in parallel, each thread with one
// ranker, so that ranking allocates once per thread.
template <typename AddRow>
FloatCells ranked_rows(std::size_t rows, std::size_t cols, const AddRow& add_row) {
  FloatCells cells = allocate_float(rows * cols);
  double* out = cells.get();
  parallel_for(rows, 1, [&](std::size_t begin, std::size_t end) {
    RowRanker ranker;
    for (std::size_t i = begin; i < end; ++i) {
      double* row = out + i * cols;
      std::fill_n(row, cols, NaN);
      ranker.clear();
      add_row(i, ranker);
      ranker.write_ranks(row);
    }
  });
  return cells;
}

}  // namespace velmora::backtest
