#pragma once

// Daily returns of index_daily rows that store a close but no return. A database that keeps the levels of
// an index and leaves its daily_return NULL would otherwise give that index an empty benchmark series,
// since the reader takes daily_return as the return whenever the column exists.

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sqlite/sqlite_statements.h"
#include "velmora/query_table.h"

namespace velmora::sqlite_io {

// Whether `answer` (rows of index_daily) has the columns daily_return and close and a NULL daily_return.
bool lacks_returns(const QueryTable& answer);

// For each of `codes` that has a row dated before `range`'s start, the close of its last such row (the
// latest date, of that date the last stored row), as the number it reads as (NaN for none). Empty without a
// start.
std::map<std::string, double> closes_before(sqlite3* db, const std::filesystem::path& path,
                                          const std::vector<std::string>& codes, const DateRange& range);

// `answer` (rows of index_daily in storage order) with each NULL daily_return replaced by the simple return
// close / previous close - 1 of its index, where both closes are finite numbers and the previous one is not
// 0. Rows are ordered by date per index (`order_book_id`); the previous close is that of the index's latest
// earlier date, of that date the last stored row, and for the first date the one `before` holds. A return
// that is given is kept; a row whose date or close does not read stays without one.
QueryTable with_returns_from_closes(const QueryTable& answer, const std::map<std::string, double>& before);

}  // namespace velmora::sqlite_io
