#pragma once

// What an update reports as added: the close dates and the instruments that the store did not hold.

#include <vector>

#include "velmora/backtest/payload.h"
#include "velmora/backtest/update_result.h"
#include "velmora/backtest/wide_matrix.h"
#include "velmora/value.h"

namespace velmora::backtest::update {

// Records in `result` the dates of `close_dates` and the instruments of `columns` that `old_metadata`
// (the store's before the update) does not list.
void record_additions(const Value& old_metadata, const Labels& close_dates, const std::vector<const Labels*>& columns,
                      StoreUpdate& result);
// The same for a whole payload: its close dates and the columns of all its matrices.
void record_additions(const Value& old_metadata, const Payload& payload, StoreUpdate& result);

}  // namespace velmora::backtest::update
