#pragma once

// Membership factors stored as intervals (member_intervals, velmora/factor_database_schema.h), answered as
// the daily rows a reader expects: for each trading day of the range (a date with a "Close" row), a value 1
// for every instrument whose interval holds the day. An open interval (empty or NULL end) holds every day
// from its start on, so it covers the days that get prices after it was written.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sqlite/sqlite_statements.h"
#include "velmora/query_table.h"

namespace velmora::sqlite_io {

// The names among `names` with at least one interval; none when the database has no interval table.
std::set<std::string> interval_factors(sqlite3* db, const std::filesystem::path& path,
                                       const std::vector<std::string>& names);

// The rows of the membership factor `name` over `range` in the long layout (order_book_id, date, factor,
// value): date by date, its rows in factor_values (insertion order), then its intervals' members (interval
// order). Nothing when there is no row.
std::optional<QueryTable> read_member_factor(sqlite3* db, const std::filesystem::path& path, const std::string& name,
                                             const DateRange& range);

}  // namespace velmora::sqlite_io
