// supplement_store: membership masks added to a store over its own range.

#include "velmora/backtest/store_supplement.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "common/data_warnings.h"
#include "common/workflow_options.h"
#include "common/sigint_stop.h"
#include "prepare/prepare_bindings.h"

namespace velmora::python {

// Binds supplement_store, which resolves component_names through name_list: None gives no names,
// and a text is split at its separators. It gathers lock, progress and strict into a
// StoreSupplementOptions and then calls backtest::supplement_store. As in build_into_store, that
// call runs inside stoppable, which itself runs inside warned_before_write. All argument
// conversion happens first, so a bad argument raises before the supplement starts.
void bind_store_supplement(py::module_& m) {
  using namespace pybind11::literals;
  m.def(
      "supplement_store",
      [](const std::filesystem::path& store_dir, py::handle component_names, bool wait, py::object waiting,
         py::object progress, bool strict) {
        std::vector<std::string> names = name_list(component_names);
        backtest::StoreSupplementOptions options;
        options.lock = lock_options(wait, std::move(waiting));
        options.progress = text_progress(std::move(progress));
        options.strict = strict;
        return warned_before_write([&] { return stoppable([&] { return backtest::supplement_store(store_dir, names, options); }); });
      },
      "store_dir"_a, "component_names"_a, py::kw_only(), "wait"_a = false, "waiting"_a = py::none(),
      "progress"_a = py::none(), "strict"_a = false,
      "supplement_store(store_dir, component_names, *, wait=False, waiting=None, progress=None, strict=False)"
      "\n--\n\n"
      "Reads the masks of the named components over the store's range through the installed factor service "
      "and writes those the store lacks, under the store's writer lock. Returns {'store': the directory, "
      "'added': [...], 'already_present': [...], 'warnings': [...]} (the data warnings, also issued as "
      "velmora.exceptions.DataWarning); with strict, any data warning refuses the write.");
}

}  // namespace velmora::python
