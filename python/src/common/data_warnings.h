#pragma once

// The data warnings of a store workflow, as Python sees them: listed in the workflow's result (the plain value
// of velmora/backtest/result_values.h), each also issued with warnings.warn as velmora.exceptions.DataWarning
// before the workflow writes, so that an interactive user sees it and a program can filter it or turn it into
// a failure that leaves the store as it was.

#include <vector>

#include <pybind11/pybind11.h>

#include "common/values.h"
#include "velmora/backtest/data_warnings.h"
#include "velmora/backtest/result_values.h"

namespace velmora::python {

namespace py = pybind11;

// REQUIRES: the GIL is held.
void issue_warnings(const std::vector<backtest::DataWarning>& warnings);

// Runs `workflow` (a store workflow; it may release the GIL) with its data warnings issued as soon as they are
// known, before it writes: a warnings filter that raises ("error") stops it there, the store as it was, and
// its exception passes to the caller. Answers the workflow's result as its dict. REQUIRES: the GIL is held.
template <typename Workflow>
py::object warned_before_write(Workflow&& workflow) {
  const backtest::WarningsBeforeWrite issuing([](const std::vector<backtest::DataWarning>& warnings) {
    py::gil_scoped_acquire gil;
    issue_warnings(warnings);
  });
  return to_python(backtest::result_value(workflow()));
}

}  // namespace velmora::python
