// The SQLite factor service's answers from the database's change record (velmora/factor_database_schema.h).

#include <sqlite3.h>

#include "messages.h"
#include "sqlite/sqlite_statements.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora {

using namespace sqlite_io;

namespace {

// True only when both change-record tables exist, so a database holding just one of them counts as
// having no record.
bool has_record(sqlite3* db, const std::filesystem::path& path) {
  Statement statement = prepare(db, path,
                                "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                "('factor_changes', 'factor_database_identity')");
  if (sqlite3_step(statement.get()) != SQLITE_ROW) fail(path, messages::query_failed(sqlite3_errmsg(db)));
  return sqlite3_column_int(statement.get(), 0) == 2;
}

}  // namespace

// Returns nothing for a database without a change record. Otherwise it returns the identity from
// the first row of factor_database_identity by rowid, and the highest change number, which is 0
// when factor_changes is empty. mutex_ is held for the whole read.
std::optional<ChangeMark> SqliteFactorService::change_mark() {
  std::lock_guard lock(mutex_);
  sqlite3* db = database();
  if (!has_record(db, path_)) return std::nullopt;
  // One statement: both answers from one snapshot of the database.
  Statement statement = prepare(db, path_,
                                "SELECT (SELECT id FROM factor_database_identity ORDER BY rowid LIMIT 1), "
                                "(SELECT coalesce(max(change), 0) FROM factor_changes)");
  if (sqlite3_step(statement.get()) != SQLITE_ROW) fail(path_, messages::query_failed(sqlite3_errmsg(db)));
  ChangeMark mark;
  mark.database = std::string(text_of(sqlite3_column_value(statement.get(), 0)));
  mark.change = sqlite3_column_int64(statement.get(), 1);
  return mark;
}

RecordedChanges SqliteFactorService::changes_between(const std::optional<ChangeMark>& since, const ChangeMark& until,
                                                     const std::string& start, const std::string& end) {
  std::lock_guard lock(mutex_);
  sqlite3* db = database();
  RecordedChanges changes;
  if (!has_record(db, path_)) return changes;
  // A `since` mark from another database identity, or no mark at all, counts from change 0, so the
  // whole record is read.
  const std::int64_t after = since && since->database == until.database ? since->change : 0;
  // Factor rows before the start change nothing the reader holds; an index quote before it bounds the first
  // return, an interval starting before it covers the start.
  Statement statement = prepare(db, path_,
                                "SELECT min(max(date, ?3)), count(DISTINCT CASE WHEN kind <> 'index' THEN code END), "
                                "count(DISTINCT CASE WHEN kind = 'index' THEN code END), count(DISTINCT max(date, ?3)) "
                                "FROM factor_changes WHERE change > ?1 AND change <= ?2 AND date <= ?4 "
                                "AND (date >= ?3 OR kind <> 'factor')");
  // ?1 and ?2 give the change interval (after, until], and ?3 and ?4 give the dates. max(date, ?3)
  // raises earlier dates to the start, so an index row dated before the start reports first_date
  // as the start and counts as that day.
  sqlite3_bind_int64(statement.get(), 1, after);
  sqlite3_bind_int64(statement.get(), 2, until.change);
  bind_text(statement.get(), 3, start);
  bind_text(statement.get(), 4, end);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) fail(path_, messages::query_failed(sqlite3_errmsg(db)));
  // min over no matching rows is NULL, so first_date stays unset when nothing changed.
  if (sqlite3_column_type(statement.get(), 0) == SQLITE_TEXT)
    changes.first_date = std::string(text_of(sqlite3_column_value(statement.get(), 0)));
  changes.factors = static_cast<std::size_t>(sqlite3_column_int64(statement.get(), 1));
  changes.indexes = static_cast<std::size_t>(sqlite3_column_int64(statement.get(), 2));
  changes.days = static_cast<std::size_t>(sqlite3_column_int64(statement.get(), 3));
  return changes;
}

}  // namespace velmora
