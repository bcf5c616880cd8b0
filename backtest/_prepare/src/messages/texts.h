#pragma once

// How the messages quote and list the names they mention.

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::backtest::messages {

// A name in double quotes.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Names separated by ", "; "(none)" for no name.
inline std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "(none)";
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The first `at_most` names separated by ", ", then ", ... (<count> in all)" when there are more.
inline std::string first_of(const std::vector<std::string>& names, std::size_t at_most) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < at_most; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > at_most) out += ", ... (" + std::to_string(names.size()) + " in all)";
  return out;
}

// Names as a Python list of texts prints them: ['a', 'b'].
inline std::string python_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out + "]";
}

}  // namespace velmora::backtest::messages
