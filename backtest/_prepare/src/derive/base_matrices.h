#pragma once

// The derivation of the twelve base matrices that the backtester consumes from the ten source matrices of
// one build. Reads nothing but `source` and has no side effects: the same sources always give the same
// matrices.

#include "velmora/backtest/source_data.h"

namespace velmora::backtest::derive {

// The base matrices, keyed and ordered as the derivation table (derive/derivation_table.h) lists them; the
// matrices kept as read share the source's cells. KeyError naming the first absent source key, in the order
// the derivation reads them.
MatrixMap base_matrices(const MatrixMap& source);

}  // namespace velmora::backtest::derive
