#include "common/data_warnings.h"

namespace velmora::python {

py::list issued_warnings(const std::vector<backtest::DataWarning>& warnings) {
  using namespace pybind11::literals;
  py::list out;
  if (warnings.empty()) return out;
  py::object category = py::module_::import("velmora.exceptions").attr("DataWarning");
  py::object warn = py::module_::import("warnings").attr("warn");
  for (const auto& warning : warnings) {
    out.append(py::dict("kind"_a = warning.kind, "subject"_a = warning.subject, "message"_a = warning.message));
    warn(warning.message, category, "stacklevel"_a = 2);
  }
  return out;
}

}  // namespace velmora::python
