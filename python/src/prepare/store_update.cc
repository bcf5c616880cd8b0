// update_store: a store brought up to a new end date.

#include "velmora/backtest/store_update.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "common/argument_kinds.h"
#include "common/data_warnings.h"
#include "common/messages.h"
#include "common/sigint_stop.h"
#include "common/workflow_options.h"
#include "prepare/prepare_bindings.h"
#include "velmora/errors.h"

namespace velmora::python {

namespace {

using backtest::BinaryPreparedDataStore;

// Returns the caller's store object itself when given a BinaryPreparedDataStore, with no new store
// built. When given a str or any object with __fspath__ (such as pathlib.Path), it builds a new
// store over that directory. Anything else raises TypeError, and the message ends with the
// argument's type name. The instance check comes first, so a store object is never converted as if
// it were a path.
std::shared_ptr<const BinaryPreparedDataStore> store_of(py::handle store_or_dir) {
  if (py::isinstance<BinaryPreparedDataStore>(store_or_dir))
    return store_or_dir.cast<std::shared_ptr<BinaryPreparedDataStore>>();
  if (py::isinstance<py::str>(store_or_dir) || py::hasattr(store_or_dir, "__fspath__"))
    return std::make_shared<BinaryPreparedDataStore>(store_or_dir.cast<std::filesystem::path>());
  throw TypeError(std::string("store_or_dir") + messages::MUST_BE_STORE_OR_PATH + type_name(store_or_dir));
}

}  // namespace

void bind_store_update(py::module_& m) {
  using namespace pybind11::literals;
  // The Python keyword defaults below must match the signature text in the docstring, which Python
  // tools show as the function's signature.
  m.def(
      "update_store",
      [](py::handle store_or_dir, py::handle end_date, py::handle from_date, py::object progress, bool wait,
         py::object waiting, bool strict, std::size_t reread_days, py::object step_progress) {
        // The store is resolved before any date is parsed, so a wrong store argument is reported
        // ahead of a bad date.
        std::shared_ptr<const BinaryPreparedDataStore> store = store_of(store_or_dir);
        backtest::StoreUpdateOptions options;
        // end_date must produce a date text, while from_date may stay empty. Both are first
        // normalised by date_argument, which takes the various date kinds Python callers pass.
        options.end_date = require_text(date_argument(end_date, "end_date"), "end_date");
        options.from_date = optional_text(date_argument(from_date, "from_date"), "from_date");
        options.progress = text_progress(std::move(progress));
        options.step_progress = counted_progress(std::move(step_progress));
        options.strict = strict;
        // reread_days is bound as std::size_t, so pybind11 rejects a negative Python int when it
        // converts the arguments, before this body runs.
        options.reread_days = reread_days;
        options.lock = lock_options(wait, std::move(waiting));
        // update_store runs inside stoppable, which runs inside warned_before_write, and its
        // result passes out through both. The shared_ptr held in store keeps the store alive for
        // the whole call, even when it was built here from a path.
        return warned_before_write([&] { return stoppable([&] { return backtest::update_store(*store, options); }); });
      },
      "store_or_dir"_a, "end_date"_a, "from_date"_a = py::none(), "progress"_a = py::none(), py::kw_only(),
      "wait"_a = false, "waiting"_a = py::none(), "strict"_a = false, "reread_days"_a = 5,
      "step_progress"_a = py::none(),
      "update_store(store_or_dir, end_date, from_date=None, progress=None, *, wait=False, waiting=None, "
      "strict=False, reread_days=5, step_progress=None)\n--\n\n"
      "Extends the store (a BinaryPreparedDataStore or its directory) to end_date through the installed factor "
      "service, reading only the dates after its last close date and the stored days that changed since the "
      "store was written (a factor database's record of changes names them; a service without one has its "
      "last reread_days stored days read again and compared), from from_date on when given, under the "
      "store's writer lock (StoreLockedError while another writer runs, unless wait; waiting(pid) is called when "
      "the wait begins). Returns a dict: outcome ('unchanged', 'extended' or 'rebuilt'), the dates (end_date as "
      "requested, data_end_date the last day with data), why the re-read starts where it does (reread_reason), a "
      "factor database's note that it keeps no record (record_note), the added "
      "dates and instruments, whether the permission masks were derived again (an older store's), the check of "
      "the written store from the re-read date on ({'findings': [...], 'summary': {...}}, None when nothing was "
      "written), the data warnings (also issued as velmora.exceptions.DataWarning), and the seconds of each "
      "stage. With strict, any data warning, or an error of the check of the new rows, refuses the write "
      "(VelmoraError, the store as it was).");
}

}  // namespace velmora::python
