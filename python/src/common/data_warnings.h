#pragma once

// The data warnings of a store workflow, as Python sees them: a list of dicts ("kind", "subject",
// "message") in the workflow's result, each also issued with warnings.warn as velmora.exceptions.DataWarning
// so that an interactive user sees it and a program can filter or escalate it.

#include <vector>

#include <pybind11/pybind11.h>

#include "velmora/backtest/data_warnings.h"

namespace velmora::python {

namespace py = pybind11;

// REQUIRES: the GIL is held.
py::list issued_warnings(const std::vector<backtest::DataWarning>& warnings);

}  // namespace velmora::python
