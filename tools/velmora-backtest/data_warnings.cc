/*
 * Prints each data warning to stderr as its own "warning: " line, in the order given.
 */
#include "data_warnings.h"

#include <iostream>

namespace velmora::tool {

void print_data_warnings(const std::vector<backtest::DataWarning>& warnings) {
  for (const auto& warning : warnings) std::cerr << "warning: " << warning.message << "\n";
}

}  // namespace velmora::tool
