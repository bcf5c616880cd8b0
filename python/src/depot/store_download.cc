// download_into_store: the benchmark package downloaded into a store, a one-folder package lifted up.

#include "velmora/backtest/store_download.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "common/sigint_stop.h"
#include "common/values.h"
#include "common/workflow_options.h"
#include "depot/depot_bindings.h"

namespace velmora::python {

void bind_store_download(py::module_& m) {
  using namespace pybind11::literals;
  m.def(
      "download_into_store",
      [](const HttpClient& http, const std::filesystem::path& store_dir, bool wait, py::object waiting,
         py::object progress, py::object unpacking) {
        // Every option is built here while the GIL is held. The workflow later calls them from its
        // own thread, and each one takes the GIL back only for its Python call.
        backtest::StoreDownloadOptions options;
        // lock_options maps `wait` to LockWait::yes or no and wraps `waiting`; None leaves no
        // waiting callback.
        options.lock = lock_options(wait, std::move(waiting));
        // This is wrapped as in depot.cc's observer_of, so a download of unknown size reaches
        // Python with total None.
        if (std::shared_ptr<py::object> held = held_callable(std::move(progress))) {
          options.progress = [held](std::uint64_t received, std::optional<std::uint64_t> total) {
            py::gil_scoped_acquire gil;
            (*held)(received, total ? py::object(py::int_(*total)) : py::object(py::none()));
          };
        }
        if (std::shared_ptr<py::object> held = held_callable(std::move(unpacking))) {
          // Unpacking reports two plain counts, so both are passed as ints.
          options.unpacking = [held](std::uint64_t done, std::uint64_t total) {
            py::gil_scoped_acquire gil;
            (*held)(done, total);
          };
        }
        // stoppable runs the download without the GIL. result_value turns the library's result
        // into a value, and to_python then makes that value the returned dict under the GIL.
        return to_python(
            backtest::result_value(stoppable([&] { return backtest::download_into_store(http, store_dir, options); })));
      },
      "http"_a, "store_dir"_a, py::kw_only(), "wait"_a = false, "waiting"_a = py::none(), "progress"_a = py::none(),
      "unpacking"_a = py::none(),
      "download_into_store(http, store_dir, *, wait=False, waiting=None, progress=None, unpacking=None)\n--\n\n"
      "Downloads the benchmark package into `store_dir` under the store's writer lock, as "
      "download_benchmark_package does, and lifts a package packed inside one folder up into it. Returns "
      "{'store': the directory, 'flattened': the folder lifted up or None, 'kept_files': how many files of the "
      "replaced store's manifest the package did not replace; they stay, and the store's next write removes "
      "those no dataset names}. With wait, waits for another writer, "
      "calling waiting(pid) first; progress(received, total) and unpacking(done, total) observe the stages.");
}

}  // namespace velmora::python
