#pragma once

// The data warnings of a store-writing command on the terminal: one "warning: ..." line each on stderr
// (also under --json, whose output lists them too), and all of them before a --strict refusal.

#include <vector>

#include "velmora/backtest/data_warnings.h"

namespace velmora::tool {

void print_data_warnings(const std::vector<backtest::DataWarning>& warnings);

// Runs `workflow`; when it refuses to write under strict, its warnings are printed before the failure goes on.
template <typename Workflow>
auto with_refused_warnings_printed(Workflow&& workflow) {
  try {
    return workflow();
  } catch (const backtest::DataWarningsError& refused) {
    print_data_warnings(refused.warnings());
    throw;
  }
}

}  // namespace velmora::tool
