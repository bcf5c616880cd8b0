#pragma once

// The kernels of the derived base matrices, one per row of the derivation table that is not kept as read.
// Each reads its sources by the names its row lists, in that order, and looks no further along the dates
// than its row's reach says; each chain is one pass over the cells, in the order of operations of the
// written formula, so every cell is the one the formula step by step gives.

#include <string_view>

#include "velmora/backtest/source_data.h"

namespace velmora::backtest::derive {

struct BaseMatrixRow;

// The source matrix `key` of `source`; KeyError naming it when absent.
const WideMatrix& source_entry(const MatrixMap& source, std::string_view key);

namespace derived {

WideMatrix close_price_valid(const BaseMatrixRow& row, const MatrixMap& source);
WideMatrix prev_close(const BaseMatrixRow& row, const MatrixMap& source);
WideMatrix rq_get_split(const BaseMatrixRow& row, const MatrixMap& source);
WideMatrix rq_get_dividend(const BaseMatrixRow& row, const MatrixMap& source);
WideMatrix can_buy_stock(const BaseMatrixRow& row, const MatrixMap& source);
WideMatrix cant_sell_stock(const BaseMatrixRow& row, const MatrixMap& source);
WideMatrix forward_return_rank_cache(const BaseMatrixRow& row, const MatrixMap& source);

}  // namespace derived

}  // namespace velmora::backtest::derive
