#pragma once

// The store update (velmora/backtest/store_update.h) with the check of its new rows handed in.

#include "update/new_rows_check.h"
#include "velmora/backtest/store.h"
#include "velmora/backtest/update_result.h"

namespace velmora::backtest::update {

// Updates `store` as update_store() says, checking the rows it writes with `check_new_rows` before the
// metadata names them.
StoreUpdate run_update(const BinaryPreparedDataStore& store, const StoreUpdateOptions& options,
                       const NewRowsCheck& check_new_rows);

}  // namespace velmora::backtest::update
