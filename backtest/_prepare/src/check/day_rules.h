#pragma once

// The rules on whole days: coverage, empty datasets and days, and the indexes without any member. Each reads
// what it needs of the store and adds its findings.

#include <cstddef>
#include <string>
#include <vector>

#include "check/checked_store.h"
#include "check/finding_list.h"
#include "check/price_rules.h"

namespace velmora::backtest::check {

// Corporate events and memberships are sparse by nature: a cell without a value there is no gap.
bool sparse_by_nature(const std::string& key);

// The first row of `dates` on or after `since` (empty: 0).
std::size_t first_row_from(const Labels& dates, const std::string& since);

// Days whose count of instruments with a close (`counts` for rows first_row + k of the close) is far below
// their neighbours', the instruments flagged suspended counted with those that have a close.
void check_coverage(const CheckedStore& store, std::size_t first_row, const DayCounts& counts, FindingList& findings);

// Datasets without a value, days inside the range on which a dataset has none or, for the open, the buy and
// sell prices and the industry, far fewer values than around it while the close has not, and datasets whose
// dates stop before the close's.
void check_datasets(const CheckedStore& store, const std::string& since, FindingList& findings);

// True when `mask` has a member on some day.
bool has_member(const WideMatrix& mask);

// The indexes whose masks have no member on any day: those the user declared to have no data for.
std::vector<std::string> indexes_declared_absent(const CheckedStore& store);

}  // namespace velmora::backtest::check
