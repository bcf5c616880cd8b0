#pragma once

// Counts over a row of float cells, the loops every whole-store pass runs: compiled for AVX2 too
// (vector_clones.h), as comparisons of doubles that end in an integer count vectorise only there.

#include <cmath>
#include <cstddef>

namespace velmora::backtest::check {

// A mask's cell: 1.0 for a member, 0.0 or NaN otherwise.
inline bool is_member(double cell) { return !(std::isnan(cell) | (cell == 0.0)); }

// The cells of `cells[0, n)` that hold a value (are not NaN).
std::size_t present_count(const double* cells, std::size_t n);

// The members among `cells[0, n)` of a mask's row.
std::size_t member_count(const double* cells, std::size_t n);

}  // namespace velmora::backtest::check
