/*
 * Builds a dataset key for a component by prefixing its name and writing control bytes, non-ASCII
 * bytes, '%', '/' and '\' as %XX, so "a/b" becomes "component__a%2Fb" and no key holds a path
 * separator.
 */
#include "velmora/backtest/store_helpers.h"

#include <cstdio>


namespace velmora::backtest {

std::string component_dataset_key(std::string_view component_name) {
  std::string key = "component__";
  key.reserve(key.size() + component_name.size());
  for (char c : component_name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '%' || c == '/' || c == '\\') {
      char escaped[4];
      // Four bytes hold '%', two uppercase hex digits and the terminator; %02X of an unsigned char
      // never needs more.
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      key += escaped;
    } else {
      key += c;
    }
  }
  return key;
}

WideMatrix clean_matrix(const WideMatrix& matrix) { return matrix; }

}  // namespace velmora::backtest
