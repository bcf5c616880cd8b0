#pragma once

// Cells of numbers taken without their text: the import's conversion and refusal of one factor's values,
// decided on the number. The frame roads that write straight into matrices use it to store what the row
// checks would store, and to give a frame back to the row checks when a value would be a problem.

#include <cmath>
#include <string>

#include "import/factor_names.h"
#include "velmora/backtest/data_import.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest::import {

// A number cell as the import stores it: converted by the options, or left out (NaN). `problem` is set for a
// value the row checks would refuse, and for the values whose text may not give the number back unchanged
// through the database (-0, subnormals): those frames are left to the row checks.
struct CellRule {
  FactorKind kind;
  double scale = 1;  // a dividend per share or a split as a ratio: ten times the value

  // The stored value, or NaN when none is stored; `problem` when the frame must take the row checks.
  double stored(double value, bool& problem) const {
    if (std::isnan(value)) return value;
    if (!std::isfinite(value) || (value == 0 && std::signbit(value)) || std::fpclassify(value) == FP_SUBNORMAL) {
      problem = true;
      return NaN;
    }
    switch (kind) {
      case FactorKind::price:
        if (value <= 0) problem = true;
        return value;
      case FactorKind::suspension:
        if (value != 0 && value != 1) problem = true;
        return value == 1 ? value : NaN;
      default:
        return value * scale;
    }
  }
};

inline CellRule rule_of(const std::string& factor, const ImportOptions& options) {
  CellRule rule{factor_kind(factor)};
  if ((rule.kind == FactorKind::dividend && options.dividend_per_share) ||
      (rule.kind == FactorKind::split && options.split_as_ratio))
    rule.scale = 10;
  return rule;
}

}  // namespace velmora::backtest::import
