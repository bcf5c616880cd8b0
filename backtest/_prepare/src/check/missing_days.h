#pragma once

// Days of the close that a dataset has no row for, inside its own dates: a factor whose rows for one day
// never arrived leaves no row rather than an empty one, so the rule on empty days would not see it.

#include <string>

#include "check/finding_list.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest::check {

// Adds a `dataset_day_empty` finding for each date of `close` up to the last date of `matrix` (the dataset
// `key`, not the close nor one sparse by nature) that `matrix` has no row for; the dates after its last one
// are `dataset_short`'s. REQUIRES: the row labels of both are in ascending order.
void check_missing_days(const std::string& key, const WideMatrix& matrix, const WideMatrix& close,
                        FindingList& findings);

}  // namespace velmora::backtest::check
