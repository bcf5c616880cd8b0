// build_into_store: a date range built into a store, with the store's guards.

#include "velmora/backtest/store_build.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "common/argument_kinds.h"
#include "common/data_warnings.h"
#include "common/sigint_stop.h"
#include "common/workflow_options.h"
#include "prepare/prepare_bindings.h"

namespace velmora::python {

// Binds build_into_store, which turns its Python arguments into a StoreBuildOptions and runs
// backtest::build_into_store. Both dates go through date_argument and then require_text, so each
// must resolve to a text. drop_components and absent_indexes go through name_list, so None gives
// an empty list and a text is split at its separators. The waiting, progress and step_progress
// callables are handed with std::move to lock_options, text_progress and counted_progress. The
// build call runs inside stoppable, which itself runs inside warned_before_write, so the outer
// wrapper sees whatever the inner one returns or throws. Every conversion happens before either
// wrapper is entered, so a bad argument raises before the build starts.
void bind_store_build(py::module_& m) {
  using namespace pybind11::literals;
  m.def(
      "build_into_store",
      [](const std::filesystem::path& store_dir, py::handle start_date, py::handle end_date, bool batch,
         bool allow_empty, py::handle drop_components, py::handle absent_indexes, bool wait, py::object waiting,
         py::object progress, bool strict, py::object step_progress) {
        backtest::StoreBuildOptions options;
        options.start_date = require_text(date_argument(start_date, "start_date"), "start_date");
        options.end_date = require_text(date_argument(end_date, "end_date"), "end_date");
        options.batch = batch;
        options.allow_empty = allow_empty;
        options.drop_components = name_list(drop_components);
        options.absent_indexes = name_list(absent_indexes);
        options.lock = lock_options(wait, std::move(waiting));
        options.progress = text_progress(std::move(progress));
        options.step_progress = counted_progress(std::move(step_progress));
        options.strict = strict;
        return warned_before_write([&] { return stoppable([&] { return backtest::build_into_store(store_dir, options); }); });
      },
      "store_dir"_a, "start_date"_a, "end_date"_a, py::kw_only(), "batch"_a = false, "allow_empty"_a = false,
      "drop_components"_a = py::none(), "absent_indexes"_a = py::none(), "wait"_a = false, "waiting"_a = py::none(), "progress"_a = py::none(),
      "strict"_a = false, "step_progress"_a = py::none(),
      "build_into_store(store_dir, start_date, end_date, *, batch=False, allow_empty=False, drop_components=None, "
      "absent_indexes=None, wait=False, waiting=None, progress=None, strict=False, step_progress=None)\n--\n\n"
      "Builds [start_date, end_date] through the installed factor service and writes it as the whole content of "
      "`store_dir`, under the store's writer lock: refuses a build without dates over a store that holds data "
      "unless allow_empty, keeps the components supplemented into the store (or raises ValueError naming "
      "those the service lacks) except those named in drop_components. The membership factors named in absent_indexes are not read: "
      "stored without a member and recorded in the store's meta, so that check notes them and updates keep them "
      "so. With wait, waits for another writer, "
      "calling waiting(pid) first; progress(text) before each stage, step_progress(done, total) as each of "
      "its steps begins (one per read of the factor service, then the write) and (total, total) when written. Returns a dict of what was built, kept "
      "and dropped, and the data warnings (also issued as velmora.exceptions.DataWarning); with strict, any data "
      "warning refuses the write (VelmoraError, the store as it was).");
}

}  // namespace velmora::python
