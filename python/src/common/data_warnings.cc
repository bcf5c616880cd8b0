/*
 * Hands each data warning to Python's warnings.warn under the category
 * velmora.exceptions.DataWarning, one call per warning, in list order.
 */
#include "common/data_warnings.h"

namespace velmora::python {

void issue_warnings(const std::vector<backtest::DataWarning>& warnings) {
  using namespace pybind11::literals;
  // An empty list returns before either Python module is imported.
  if (warnings.empty()) return;
  py::object category = py::module_::import("velmora.exceptions").attr("DataWarning");
  py::object warn = py::module_::import("warnings").attr("warn");
  for (const auto& warning : warnings) warn(warning.message, category, "stacklevel"_a = 2);
}

}  // namespace velmora::python
