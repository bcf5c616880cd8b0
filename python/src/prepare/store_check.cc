// BinaryPreparedDataStore.info() and .check(): the store at a glance, and its findings as a DataFrame.

#include "velmora/backtest/store_check.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include "common/argument_kinds.h"
#include "common/values.h"
#include "prepare/prepare_bindings.h"
#include "velmora/backtest/store.h"
#include "velmora/backtest/store_info.h"
#include "velmora/backtest/store_report.h"

namespace velmora::python {

namespace {

using backtest::BinaryPreparedDataStore;

// Attaches info, check and report to the BinaryPreparedDataStore class already in the module. Each
// is a plain function marked with is_method, so Python passes the store as self. Each reads only
// store.store_dir(), runs the C++ work with the GIL released, and converts the result afterwards,
// because to_python and pandas need the GIL. check turns since into an optional text through
// date_argument and optional_text before the release, so None sets no lower date. Its findings
// become a pandas DataFrame with the nine columns in fixed order, and the summary goes into the
// frame's attrs. bind_store_check has to run after bind_store, since it looks the class up by
// name, and the module's order of calls gives that.
py::object store_info(const BinaryPreparedDataStore& store) {
  Value info;
  {
    py::gil_scoped_release release;
    info = backtest::info_to_value(backtest::store_info(store.store_dir()));
  }
  return to_python(info);
}

// One row per finding, those without a cause first (errors before warnings); the summary in the frame's
// attrs["summary"].
py::object check_store(const BinaryPreparedDataStore& store, py::handle since) {
  using namespace pybind11::literals;
  const std::optional<std::string> from = optional_text(date_argument(since, "since"), "since");
  Value check;
  {
    py::gil_scoped_release release;
    check = backtest::check_to_value(backtest::check_store(store.store_dir(), from));
  }
  py::list columns;
  for (const char* column :
       {"rule", "severity", "date", "instrument", "subject", "values", "event", "explanation", "cause"})
    columns.append(column);
  py::object frame =
      py::module_::import("pandas").attr("DataFrame")(to_python(check["findings"]), "columns"_a = columns);
  frame.attr("attrs")["summary"] = to_python(check["summary"]);
  return frame;
}

void write_report(const BinaryPreparedDataStore& store, const std::filesystem::path& out) {
  py::gil_scoped_release release;
  backtest::write_store_report(store.store_dir(), out);
}

}  // namespace

void bind_store_check(py::module_& m) {
  using namespace pybind11::literals;
  py::object store_class = m.attr("BinaryPreparedDataStore");
  store_class.attr("info") = py::cpp_function(
      &store_info, py::is_method(store_class), py::name("info"),
      "info(self, /)\n--\n\n"
      "The store at a glance, as a dict: 'first_date', 'last_date', 'datasets' (key → dtype, rows, columns, "
      "'filled': the share of cells with a value, of true cells for a bool mask), 'benchmarks' (name → rows), "
      "'components', 'permission_rule', 'has_update_basis', 'bytes' on disk, 'updated_at'.");
  store_class.attr("check") = py::cpp_function(
      &check_store, py::is_method(store_class), py::name("check"), "since"_a = py::none(),
      "check(self, /, since=None)\n--\n\n"
      "Checks what the store holds by the market's rules; never repairs. Returns the findings as a DataFrame "
      "(rule, severity 'error' or 'warning', date, instrument, subject, values, event, explanation, cause: "
      "None or the {'rule', 'date', 'instrument'} of the finding it follows from), those without a cause "
      "first, errors before warnings, with the summary in .attrs['summary'] (its counts are of the findings "
      "without a cause; 'caused' counts the others). `since` reports only findings from that date on.");
  store_class.attr("report") = py::cpp_function(
      &write_report, py::is_method(store_class), py::name("report"), "path"_a,
      "report(self, /, path)\n--\n\n"
      "Writes one self-contained HTML page about the store to `path`: the check's summary and worst findings, "
      "coverage, membership and trading per day, missing values by month, the benchmarks, the store's facts.");
}

}  // namespace velmora::python
