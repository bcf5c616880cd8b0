/*
 * Expands membership factors stored as intervals into daily rows and merges them with the factor's
 * stored rows. read_member_factor first reads the factor's intervals and the trading days of the
 * range (trading_days). It then walks the stored factor_values rows in date order. Each time a
 * row's date passes a trading day, that day's members are emitted before the row. interval_factors
 * tells a caller which names need this path, and it returns nothing without querying when the
 * interval table is absent.
 */
#include "sqlite/member_intervals.h"

#include <algorithm>

#include "messages.h"
#include "velmora/column_builder.h"

namespace velmora::sqlite_io {

namespace {

struct Interval {
  std::string id, start, end;  // end empty: open
};

bool has_interval_table(sqlite3* db, const std::filesystem::path& path) {
  Statement statement =
      prepare(db, path, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'member_intervals'");
  return sqlite3_step(statement.get()) == SQLITE_ROW;
}

// The trading days of `range`, ascending: one index probe per day, however many rows a day holds.
std::vector<std::string> trading_days(sqlite3* db, const std::filesystem::path& path, const DateRange& range) {
  Statement next = prepare(db, path,
                           "SELECT min(date) FROM factor_values WHERE factor = 'Close' AND date > ?" +
                               std::string(range.end ? " AND date <= ?" : ""));
  std::vector<std::string> days;
  // Without a start, "" is the lower bound, so the first probe finds the earliest stored Close
  // date.
  std::string after = range.start ? *range.start : "";
  // The first probe includes the start itself: nothing sorts before "" and a start sorts after its day's
  // predecessor, so "date > start" would miss it.
  if (range.start) {
    Statement first = prepare(db, path, "SELECT 1 FROM factor_values WHERE factor = 'Close' AND date = ? LIMIT 1");
    bind_text(first.get(), 1, *range.start);
    // A start that lies after the end is not a day of the range, even when it has Close rows.
    if (sqlite3_step(first.get()) == SQLITE_ROW && (!range.end || *range.start <= *range.end))
      days.push_back(*range.start);
  }
  // Example: start 2024-01-02 with Close dates 01-02, 01-03 and 01-05. The check above adds 01-02,
  // and the probes then return 01-03, 01-05 and finally NULL.
  for (;;) {
    // The one statement serves every probe, so it must be reset before it can be rebound and
    // stepped again.
    sqlite3_reset(next.get());
    bind_text(next.get(), 1, after);
    if (range.end) bind_text(next.get(), 2, *range.end);
    const int code = sqlite3_step(next.get());
    if (code != SQLITE_ROW) fail(path, messages::query_failed(sqlite3_errmsg(db)));
    // min() always yields one row, so the end of the days shows as a NULL value rather than
    // SQLITE_DONE; any other code is an error.
    if (sqlite3_column_type(next.get(), 0) != SQLITE_TEXT) break;
    after = std::string(text_of(sqlite3_column_value(next.get(), 0)));
    days.push_back(after);
  }
  return days;
}

// The intervals come in rowid order, and a NULL end reads as "", which counts as open.
std::vector<Interval> intervals_of(sqlite3* db, const std::filesystem::path& path, const std::string& name) {
  Statement statement = prepare(db, path,
                                "SELECT order_book_id, start, coalesce(end, '') FROM member_intervals "
                                "WHERE factor = ? ORDER BY rowid");
  bind_text(statement.get(), 1, name);
  std::vector<Interval> intervals;
  int code;
  while ((code = sqlite3_step(statement.get())) == SQLITE_ROW)
    intervals.push_back({std::string(text_of(sqlite3_column_value(statement.get(), 0))),
                         std::string(text_of(sqlite3_column_value(statement.get(), 1))),
                         std::string(text_of(sqlite3_column_value(statement.get(), 2)))});
  if (code != SQLITE_DONE) fail(path, messages::query_failed(sqlite3_errmsg(db)));
  return intervals;
}

}  // namespace

std::set<std::string> interval_factors(sqlite3* db, const std::filesystem::path& path,
                                       const std::vector<std::string>& names) {
  std::set<std::string> found;
  // An empty name list, or a database without member_intervals, yields an empty set before any
  // query is prepared.
  if (names.empty() || !has_interval_table(db, path)) return found;
  Statement statement =
      prepare(db, path, "SELECT DISTINCT factor FROM member_intervals WHERE factor IN (" + placeholders(names.size()) + ")");
  int position = 1;
  for (const auto& name : names) bind_text(statement.get(), position++, name);
  int code;
  while ((code = sqlite3_step(statement.get())) == SQLITE_ROW)
    found.emplace(text_of(sqlite3_column_value(statement.get(), 0)));
  if (code != SQLITE_DONE) fail(path, messages::query_failed(sqlite3_errmsg(db)));
  return found;
}

std::optional<QueryTable> read_member_factor(sqlite3* db, const std::filesystem::path& path, const std::string& name,
                                             const DateRange& range) {
  // Both lists are read up front so the merge below can move through the days alongside the stored
  // rows.
  const std::vector<Interval> intervals = intervals_of(db, path, name);
  const std::vector<std::string> days = trading_days(db, path, range);
  Statement daily = prepare(db, path,
                            "SELECT order_book_id, date, factor, value FROM factor_values WHERE factor = ?" +
                                range.sql() + " ORDER BY date, rowid");
  bind_text(daily.get(), 1, name);
  range.bind(daily.get(), 2);

  std::vector<ColumnBuilder> builders(4);
  auto add_members_through = [&](auto day, auto last) {  // the intervals' rows of the days in [day, last)
    for (; day != last; ++day)
      for (const Interval& interval : intervals)
        if (interval.start <= *day && (interval.end.empty() || *day <= interval.end)) {
          builders[0].append_text(interval.id);
          builders[1].append_text(*day);
          builders[2].append_text(name);
          builders[3].append_double(1.0);
        }
  };
  auto day = days.begin();
  int code;
  while ((code = sqlite3_step(daily.get())) == SQLITE_ROW) {
    const std::string_view date = text_of(sqlite3_column_value(daily.get(), 1));
    // Example: with days 01-02, 01-03, 01-05 and a stored row dated 01-03, the cursor stops at
    // 01-03. 01-02's members are emitted now, and 01-03's wait until a later row or the end, so
    // they follow all of 01-03's stored rows. A stored date that is not a trading day stops the
    // cursor at the next trading day.
    auto first_after = std::find_if(day, days.end(), [&](const std::string& d) { return d >= date; });
    add_members_through(day, first_after);  // the days before this row's date are complete
    day = first_after;
    for (int c = 0; c < 4; ++c) append_value(builders[static_cast<std::size_t>(c)], sqlite3_column_value(daily.get(), c));
  }
  if (code != SQLITE_DONE) fail(path, messages::query_failed(sqlite3_errmsg(db)));
  // A day that has stored rows gets its members after them: the stored rows of a later date come later.
  add_members_through(day, days.end());
  // When there are no stored rows and no day has a member, the result is nothing rather than an
  // empty table.
  if (builders.front().size() == 0) return std::nullopt;
  std::vector<std::pair<std::string, Column>> columns;
  const char* names[] = {"order_book_id", "date", "factor", "value"};
  for (std::size_t c = 0; c < 4; ++c) columns.emplace_back(names[c], builders[c].finish());
  return QueryTable(std::move(columns));
}

}  // namespace velmora::sqlite_io
