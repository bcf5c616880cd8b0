#pragma once

// Messages of the selection of instruments from a loaded payload.

#include <string>

namespace velmora::backtest::messages {

inline std::string instrument_not_in_store(const std::string& name, const std::string& closest) {
  return "instrument not in store: " + name + (closest.empty() ? std::string() : " (did you mean " + closest + "?)");
}

inline std::string instrument_named_twice(const std::string& key) { return "instrument named twice: " + key; }

}  // namespace velmora::backtest::messages
