#pragma once

// The data warnings of a store workflow, as Python sees them: listed in the workflow's result (the plain value
// of velmora/backtest/result_values.h), each also issued with warnings.warn as velmora.exceptions.DataWarning
// so that an interactive user sees it and a program can filter or escalate it.

#include <vector>

#include <pybind11/pybind11.h>

#include "common/values.h"
#include "velmora/backtest/data_warnings.h"
#include "velmora/backtest/result_values.h"

namespace velmora::python {

namespace py = pybind11;

// REQUIRES: the GIL is held.
void issue_warnings(const std::vector<backtest::DataWarning>& warnings);

// A store workflow's result as its dict, its data warnings issued. REQUIRES: the GIL is held.
template <typename Result>
py::object warned_result(const Result& result) {
  issue_warnings(result.warnings);
  return to_python(backtest::result_value(result));
}

}  // namespace velmora::python
