// The store update with the market's check of the rows it writes: the update and the check stand side by
// side, and this is where both are at hand.

#include "velmora/backtest/store_update.h"

#include "check/check_before_switch.h"
#include "update/update_run.h"

namespace velmora::backtest {

StoreUpdate update_store(const BinaryPreparedDataStore& store, const StoreUpdateOptions& options) {
  return update::run_update(store, options, check::check_before_switch);
}

}  // namespace velmora::backtest
