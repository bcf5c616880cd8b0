#pragma once

// The link between a pivot and the read observations of a workflow: what to hand the pivot so that it
// counts the rows it drops, and the factor's observation made of its report, with examples in the texts
// the user's data holds.

#include <string>
#include <vector>

#include "source/pivot.h"
#include "source/read_observations.h"
#include "velmora/column.h"

namespace velmora::backtest::source {

// The value column's codes and which of them are texts that read as no number; filled only for text and
// mixed columns (a numeric column has nothing unparsable).
struct ValueCodes {
  EncodedColumn encoded;
  std::vector<std::uint8_t> unparsable;
};

ValueCodes value_codes(const Column& values);

// Points `input` at `report` and at `codes`.
void observe_pivot(PivotInput& input, PivotReport& report, const ValueCodes& codes);

// The labelled readings of a table's date and id columns that an observation names its examples from.
struct TableTexts {
  const EncodedColumn* dates = nullptr;
  const std::vector<std::string>* key_texts = nullptr;   // per key code
  const std::vector<std::optional<std::string>>* key_labels = nullptr;  // per key code
};

FactorObservation observation_of(const PivotReport& report, const TableTexts& table, const ValueCodes& values);

}  // namespace velmora::backtest::source
