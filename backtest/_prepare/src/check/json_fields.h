#pragma once

// Fields of the maps that check_to_value and info_to_value return.

#include <string>

#include "velmora/value.h"

namespace velmora::backtest::check {

// The text, or null for an empty one (a finding without a date, a store without an update time).
inline Value text_or_null(const std::string& text) { return text.empty() ? Value(nullptr) : Value(text); }

}  // namespace velmora::backtest::check
