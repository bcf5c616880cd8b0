#pragma once

// The rules on index membership and the benchmark series. Each reads what it needs of the store and adds its
// findings.

#include <string>

#include "check/checked_store.h"
#include "check/finding_list.h"

namespace velmora::backtest::check {

// Members per index per day against their neighbours and the index's nominal size; members without a close.
void check_membership(const CheckedStore& store, const std::string& since, FindingList& findings);

// Empty series, returns that are not finite or beyond what an index can move, and trading days of the store
// without a quote from a series' first quote on.
void check_benchmarks(const CheckedStore& store, FindingList& findings);

}  // namespace velmora::backtest::check
