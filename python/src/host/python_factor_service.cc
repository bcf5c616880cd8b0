/*
 * Adapts a Python object that has get_factors and get_index_daily to the C++ FactorService
 * interface. Each query acquires the GIL and converts its C++ arguments to Python, with a str or
 * list for the selection and None for an absent date. It then calls the method by keyword and
 * turns the DataFrame or None that comes back into a QueryTable with to_query_table. A Python
 * error raised during the call is handed to rethrow_python_error. The destructor drops the held
 * object under the GIL, or abandons the reference when the interpreter is not initialized or is
 * finalizing.
 */
#include "host/python_factor_service.h"

#include <pybind11/stl.h>

#include "common/python_stop.h"
#include "common/query_tables.h"

namespace velmora::python {

namespace {
// Absent dates reach the Python service as None.
py::object optional_text(const std::optional<std::string>& text) {
  return text ? py::object(py::str(*text)) : py::object(py::none());
}
}  // namespace

PythonFactorService::PythonFactorService(py::object service) : service_(std::move(service)) {}

PythonFactorService::~PythonFactorService() {
  // Acquiring the GIL during or after finalization is not possible in the normal way. In that case
  // release() forgets the reference without decrementing its count.
  if (!Py_IsInitialized() || _Py_IsFinalizing()) {
    service_.release();  // the interpreter is gone: leave the reference
    return;
  }
  py::gil_scoped_acquire gil;
  // Assigning an empty object drops the reference while the GIL is held.
  service_ = py::object();
}

std::optional<QueryTable> PythonFactorService::get_factors(const FactorSelection& factor,
                                                           const std::optional<std::string>& start_date,
                                                           const std::optional<std::string>& end_date) {
  py::gil_scoped_acquire gil;
  // The FactorSelection variant becomes a str for one name and a list of str for several.
  py::object selection = std::holds_alternative<std::string>(factor)
                             ? py::object(py::str(std::get<std::string>(factor)))
                             : py::object(py::cast(std::get<std::vector<std::string>>(factor)));
  try {
    py::object answer = service_.attr("get_factors")(py::arg("factor") = selection,
                                                     py::arg("start_date") = optional_text(start_date),
                                                     py::arg("end_date") = optional_text(end_date));
    return to_query_table(answer);
  } catch (py::error_already_set& e) {
    rethrow_python_error(e);
  }
}

std::optional<QueryTable> PythonFactorService::get_index_daily(const std::vector<std::string>& order_book_ids,
                                                               const std::optional<std::string>& start_date,
                                                               const std::optional<std::string>& end_date) {
  py::gil_scoped_acquire gil;
  try {
    py::object answer = service_.attr("get_index_daily")(py::arg("order_book_ids") = py::cast(order_book_ids),
                                                         py::arg("start_date") = optional_text(start_date),
                                                         py::arg("end_date") = optional_text(end_date));
    return to_query_table(answer);
  } catch (py::error_already_set& e) {
    rethrow_python_error(e);
  }
}

// This checks only that both attributes exist, not that they are callable or take these keywords;
// set_instance raises TypeError when it is false.
bool is_factor_service(py::handle object) {
  return py::hasattr(object, "get_factors") && py::hasattr(object, "get_index_daily");
}

}  // namespace velmora::python
