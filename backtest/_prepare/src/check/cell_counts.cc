/*
 * Both counts add a bool per cell rather than branching, which keeps the loops free of jumps for
 * the vector clones.
 */
#include "check/cell_counts.h"

#include "check/vector_clones.h"

namespace velmora::backtest::check {

VELMORA_VECTOR_CLONES std::size_t present_count(const double* cells, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += !std::isnan(cells[i]);
  return count;
}

VELMORA_VECTOR_CLONES std::size_t member_count(const double* cells, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += is_member(cells[i]);
  return count;
}

}  // namespace velmora::backtest::check
