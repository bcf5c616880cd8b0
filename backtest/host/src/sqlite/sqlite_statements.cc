/*
 * Wraps the SQLite C calls the readers share: opening connections, preparing and binding
 * statements, collecting results and turning date bounds into SQL. Each failure goes through fail
 * as a VelmoraError naming the database path, except a hot journal that cannot be rolled back,
 * which raises FactorDatabaseUnavailableError. Connections and statements are held in Database and
 * Statement as soon as SQLite hands them out, so a failed open or prepare still releases its
 * handle when the exception leaves. DateRange's sql and bind go together: the clauses and the
 * bound positions follow the same start-then-end order.
 */
#include "sqlite/sqlite_statements.h"

#include <vector>

#include "date_keys.h"
#include "messages.h"
#include "velmora/errors.h"

namespace velmora::sqlite_io {

void fail(const std::filesystem::path& path, const std::string& problem) {
  throw VelmoraError(messages::factor_database(path, problem));
}

void wait_for_writers(sqlite3* db) {
  // An import commits in place under an exclusive lock: a read that meets it waits instead of failing.
  sqlite3_busy_timeout(db, WRITER_WAIT_MS);
}

void roll_back_interrupted_write(const std::filesystem::path& path) {
  std::filesystem::path journal = path;
  journal += "-journal";
  std::error_code error;
  // Without a journal file, file_size reports an error; an empty journal has nothing to roll back.
  // Either way no write connection is opened.
  if (std::filesystem::file_size(journal, error) == 0 || error) return;
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw);
  if (code != SQLITE_OK) {
    // A failed open that produced no handle has no error message to report.
    if (!raw) fail(path, messages::database_unopenable(nullptr));
    throw FactorDatabaseUnavailableError(messages::factor_database(path, messages::interrupted_write(sqlite3_errmsg(raw))));
  }
  wait_for_writers(db.get());
  // The first read of a connection that may write rolls a hot journal back; a journal of a live writer is
  // not hot and stays.
  const int read = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (read == SQLITE_NOTADB) fail(path, messages::NOT_A_SQLITE_DATABASE);
  if (read != SQLITE_OK)
    throw FactorDatabaseUnavailableError(
        messages::factor_database(path, messages::interrupted_write(sqlite3_errmsg(db.get()))));
}

Database open_reader(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw);
  if (code != SQLITE_OK) fail(path, messages::database_unopenable(raw ? sqlite3_errmsg(raw) : nullptr));
  wait_for_writers(db.get());
  return db;
}

Statement prepare(sqlite3* db, const std::filesystem::path& path, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(raw);
  if (code == SQLITE_NOTADB) fail(path, messages::NOT_A_SQLITE_DATABASE);
  if (code != SQLITE_OK) fail(path, messages::query_failed(sqlite3_errmsg(db)));
  return statement;
}

void bind_text(sqlite3_stmt* statement, int position, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound text may be a temporary that ends
  // before the statement is stepped.
  sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string placeholders(std::size_t count) {
  std::string text;
  // Example: a count of 3 gives "?, ?, ?", and 0 gives "".
  for (std::size_t i = 0; i < count; ++i) text += i ? ", ?" : "?";
  return text;
}

std::optional<QueryTable> collect(sqlite3* db, const std::filesystem::path& path, sqlite3_stmt* statement) {
  int count = sqlite3_column_count(statement);
  std::vector<ColumnBuilder> builders(static_cast<std::size_t>(count));
  int code;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    for (int c = 0; c < count; ++c) append_value(builders[static_cast<std::size_t>(c)], sqlite3_column_value(statement, c));
  }
  if (code != SQLITE_DONE) fail(path, messages::query_failed(sqlite3_errmsg(db)));
  // A statement without columns, or one that returns no rows, answers nothing rather than an empty
  // table.
  if (builders.empty() || builders.front().size() == 0) return std::nullopt;
  std::vector<std::pair<std::string, Column>> columns;
  for (int c = 0; c < count; ++c) {
    // Column names come from the statement, so "SELECT *" keeps the table's own names.
    columns.emplace_back(sqlite3_column_name(statement, c), builders[static_cast<std::size_t>(c)].finish());
  }
  return QueryTable(std::move(columns));
}

DateRange::DateRange(const std::optional<std::string>& start_date, const std::optional<std::string>& end_date) {
  // Bounds are kept in dashed form so they compare as text against stored date texts. A bound that
  // bound_key gives no key for stays unset and does not limit the range.
  if (auto key = detail::bound_key(start_date)) start = detail::dashed(*key);
  if (auto key = detail::bound_key(end_date)) end = detail::dashed(*key);
}

std::string DateRange::sql() const {
  return std::string(start ? " AND date >= ?" : "") + (end ? " AND date <= ?" : "");
}

// Binds from position next and returns the position after the last one bound. Example: with both
// bounds set and next 2, start goes to 2, end goes to 3, and 4 is returned; with neither set, 2
// comes back.
int DateRange::bind(sqlite3_stmt* statement, int next) const {
  if (start) bind_text(statement, next++, *start);
  if (end) bind_text(statement, next++, *end);
  return next;
}

}  // namespace velmora::sqlite_io
