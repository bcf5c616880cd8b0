#pragma once

// A KeyboardInterrupt or SystemExit (any BaseException that is no Exception) raised by Python code that C++
// called, such as a Python factor service. The library swallows the failures of two reads on purpose, but
// never an InterruptedError: so the Python exception crosses the library as one, is never swallowed, and
// reaches the caller again as the same object (common/errors.h).

#include <pybind11/pybind11.h>

#include "velmora/interruption.h"

namespace velmora::python {

namespace py = pybind11;

class PythonStop : public InterruptedError {
 public:
  explicit PythonStop(py::error_already_set error) : error_(std::move(error)) {}
  py::error_already_set& error() noexcept { return error_; }

 private:
  py::error_already_set error_;
};

// Throws `error` again: as a PythonStop when it is no Exception, unchanged otherwise. REQUIRES: the GIL is held.
[[noreturn]] inline void rethrow_python_error(py::error_already_set& error) {
  if (!error.matches(PyExc_Exception)) throw PythonStop(std::move(error));
  throw;
}

}  // namespace velmora::python
