/*
 * Turns a StoreDownload into the object that is printed under --json; a missing `lifted` becomes a
 * JSON null under "flattened".
 */
#include "velmora/backtest/store_download.h"

namespace velmora::backtest {

Value result_value(const StoreDownload& fetched) {
  Value out = Value::object();
  out["store"] = fetched.store.string();
  out["flattened"] = fetched.lifted ? Value(*fetched.lifted) : Value();
  out["kept_files"] = fetched.kept_files;
  return out;
}

}  // namespace velmora::backtest
