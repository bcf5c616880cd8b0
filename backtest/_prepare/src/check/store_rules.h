#pragma once

// The rules on whole days and whole series: coverage, empty datasets and days, index membership and the
// benchmark series. Each reads what it needs of the store and adds its findings.

#include <cstddef>
#include <string>
#include <vector>

#include "check/checked_store.h"
#include "check/finding_list.h"

namespace velmora::backtest::check {

// Corporate events and memberships are sparse by nature: a cell without a value there is no gap.
bool sparse_by_nature(const std::string& key);

// The first row of `dates` on or after `since` (empty: 0).
std::size_t first_row_from(const Labels& dates, const std::string& since);

// Days whose count of instruments with a close (`counts[k]` for row first_row + k of the close) is far below
// their neighbours'.
void check_coverage(const CheckedStore& store, std::size_t first_row, const std::vector<std::size_t>& counts,
                    FindingList& findings);

// Datasets without a value, and days inside the range on which a dataset has none.
void check_datasets(const CheckedStore& store, const std::string& since, FindingList& findings);

// Members per index per day against their neighbours and the index's nominal size; members without a close.
void check_membership(const CheckedStore& store, const std::string& since, FindingList& findings);

// Empty series and returns that are not finite or beyond what an index can move.
void check_benchmarks(const CheckedStore& store, FindingList& findings);

}  // namespace velmora::backtest::check
