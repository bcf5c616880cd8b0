#include "data_warnings.h"

#include <iostream>

namespace velmora::tool {

void print_data_warnings(const std::vector<backtest::DataWarning>& warnings) {
  for (const auto& warning : warnings) std::cerr << "warning: " << warning.message << "\n";
}

Value data_warnings_json(const std::vector<backtest::DataWarning>& warnings) {
  Value out = Value::array();
  for (const auto& warning : warnings)
    out.push_back({{"kind", warning.kind}, {"subject", warning.subject}, {"message", warning.message}});
  return out;
}

}  // namespace velmora::tool
