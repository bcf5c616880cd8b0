#pragma once

// The results of the store workflows as plain values (velmora/value.h): the one form in which the
// command-line tool prints them under --json and the Python package returns them (as dicts and lists).
//
//   std::cout << result_value(build_into_store(dir, options)).dump(2);
//
// Keys, in this order (texts as the result holds them; a path as its text):
//   build       "store", "start_date", "end_date", "datasets", "benchmark_series", "dates", "instruments",
//               "components", "kept_components", "dropped_components", "warnings",
//               "seconds": {"build", "write", "total"}
//   update      "outcome" ("unchanged", "extended" or "rebuilt"), "start_date", "old_end_date", "end_date",
//               "reread_from", "rebuild_reason" ("" unless rebuilt), "added_dates", "added_instruments",
//               "recomputed_from", "files_copied", "permissions_rederived", "warnings",
//               "check" (check_to_value, null when nothing was checked),
//               "seconds": {"read_store", "read_source", "derive", "write", "total"}
//   supplement  "store", "added", "already_present", "warnings"
//   import      "files": [{"path", "layout", "detected", "records", "id_column", "date_column",
//               "mapped": {column: factor}}], "problems": [{"file", "line", "column", "value", "problem"}],
//               "problem_count", "new_rows", "replaced_rows", "repeated_rows", "index_rows", "instruments",
//               "factor_rows": {factor: rows}, "first_date", "last_date", "notes", "written"
// "warnings" is a list of {"kind", "subject", "message"} (data_warnings.h), empty when there is none;
// "total" is the sum of the stages.

#include <vector>

#include "velmora/backtest/data_import.h"
#include "velmora/backtest/data_warnings.h"
#include "velmora/backtest/prepare_export.h"
#include "velmora/backtest/store_build.h"
#include "velmora/backtest/store_supplement.h"
#include "velmora/backtest/store_update.h"
#include "velmora/value.h"

namespace velmora::backtest {

VELMORA_PREPARE_EXPORT Value result_value(const StoreBuild& built);
VELMORA_PREPARE_EXPORT Value result_value(const StoreUpdate& update);
VELMORA_PREPARE_EXPORT Value result_value(const StoreSupplement& supplement);
VELMORA_PREPARE_EXPORT Value result_value(const ImportReport& report);
// [{"kind", "subject", "message"}, ...]
VELMORA_PREPARE_EXPORT Value result_value(const std::vector<DataWarning>& warnings);

}  // namespace velmora::backtest
