#pragma once

// Which finding follows from which. The rules propose some causes as they go (a band or jump judged against a
// close the store lacks names the day the close is missing on); the rest follow from findings on whole days,
// linked once every rule has run: what a day of missing closes brings with it.

#include <string>
#include <vector>

#include "velmora/backtest/store_check.h"

namespace velmora::backtest::check {

// The cause a rule proposes for a finding judged against a close that is missing on `date`: whatever finding
// says why closes are missing that day. Resolved by link_causes; dropped when no finding says so.
CheckCause missing_closes_on(const std::string& date);

// Resolves the proposed causes and links the findings that follow from a day of missing closes (a coverage
// finding, or the close's empty day) to it, and the other empty or partial days of datasets on a day to the
// first of them. A finding keeps no cause
// that names no finding in `findings`, unless it names a finding on a single instrument (one a rule reported
// from the close it judged by, which may lie before the reported days).
void link_causes(std::vector<CheckFinding>& findings);

}  // namespace velmora::backtest::check
