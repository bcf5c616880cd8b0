/*
 * Writes and reads SQLite files for tests through small RAII wrappers: Database and Statement own
 * their handles, so a throw on the way closes the connection and finalizes statements.
 * write_factor_database creates both tables and binds each Cell with its own SQLite kind through a
 * reused prepared insert. query_rows reads any query back into Cells by the stored type of each
 * cell, and query_texts narrows that to one text column. Each public function opens its own
 * connection and closes it on return, so calls share nothing but the file.
 */
#include "support/sqlite_fixture.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

namespace velmora::testing {

namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

Database open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Wrapped before the code is checked because sqlite3_open_v2 can hand back a handle even when it
  // fails; the wrapper closes it as the throw unwinds.
  Database db(raw);
  if (code != SQLITE_OK) throw std::runtime_error("cannot open test database " + path.string());
  return db;
}

void run(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // sqlite3_exec may leave message null, hence the fallback; the message is freed before the
    // throw since nothing else owns it.
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error("test database: " + text + " in " + sql);
  }
}

Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("test database: ") + sqlite3_errmsg(db));
  }
  return Statement(raw);
}

void bind(sqlite3_stmt* statement, int position, const Cell& cell) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          sqlite3_bind_null(statement, position);
        } else if constexpr (std::is_same_v<T, double>) {
          sqlite3_bind_double(statement, position, value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          sqlite3_bind_int64(statement, position, value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on value
          // living on; the explicit size keeps embedded zero bytes.
          sqlite3_bind_text(statement, position, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        } else {
          // The remaining alternative is stored as its micros count, as INTEGER.
          sqlite3_bind_int64(statement, position, value.micros);
        }
      },
      cell);
}

void step_done(sqlite3* db, sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(std::string("test database: ") + sqlite3_errmsg(db));
  // Reset and cleared so the same statement takes the next row. Clearing matters when a row has
  // fewer cells than marks: with four columns, a three-cell row stores NULL in the fourth, not the
  // previous row's value.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

}  // namespace

void write_factor_database(const std::filesystem::path& path, const std::vector<FactorRow>& factor_rows,
                           const IndexDailyRows& index_rows) {
  if (std::filesystem::exists(path)) throw std::runtime_error("test database exists already: " + path.string());
  Database db = open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Tables and rows form one transaction: a throw before COMMIT leaves none of it committed when
  // db closes.
  run(db.get(), "BEGIN");
  run(db.get(), "CREATE TABLE factor_values (factor TEXT NOT NULL, order_book_id TEXT, date TEXT, value)");
  run(db.get(), "CREATE INDEX factor_values_factor_date ON factor_values(factor, date)");
  std::string columns, marks;
  // Column names go in unquoted. The default columns give "order_book_id, date, close,
  // daily_return" and "?, ?, ?, ?".
  for (const auto& column : index_rows.columns) {
    columns += (columns.empty() ? "" : ", ") + column;
    marks += marks.empty() ? "?" : ", ?";
  }
  run(db.get(), "CREATE TABLE index_daily (" + columns + ")");

  Statement insert = prepare(db.get(), "INSERT INTO factor_values (factor, order_book_id, date, value) VALUES (?, ?, ?, ?)");
  for (const auto& row : factor_rows) {
    bind(insert.get(), 1, row.factor);
    bind(insert.get(), 2, row.order_book_id);
    bind(insert.get(), 3, row.date);
    bind(insert.get(), 4, row.value);
    step_done(db.get(), insert.get());
  }
  Statement insert_index = prepare(db.get(), "INSERT INTO index_daily VALUES (" + marks + ")");
  for (const auto& row : index_rows.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) bind(insert_index.get(), static_cast<int>(c + 1), row[c]);
    step_done(db.get(), insert_index.get());
  }
  run(db.get(), "COMMIT");
}

void execute_sql(const std::filesystem::path& path, const std::string& sql, bool create) {
  // Without create, a missing file makes open throw instead of making an empty database.
  Database db = open(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
  run(db.get(), sql);
}

std::vector<std::vector<Cell>> query_rows(const std::filesystem::path& path, const std::string& sql) {
  Database db = open(path, SQLITE_OPEN_READONLY);
  Statement statement = prepare(db.get(), sql);
  std::vector<std::vector<Cell>> rows;
  int code;
  while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::vector<Cell>& row = rows.emplace_back();
    // The type is read per cell because a SQLite column has no fixed kind: one column may hold 2,
    // 2.0 and '2' on different rows.
    for (int c = 0; c < sqlite3_column_count(statement.get()); ++c) {
      switch (sqlite3_column_type(statement.get(), c)) {
        case SQLITE_NULL:
          row.emplace_back();
          break;
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement.get(), c)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(statement.get(), c));
          break;
        default: {
          // TEXT and BLOB both land here. The text is fetched before its byte count, as SQLite
          // asks, and the count keeps zero bytes; a null pointer becomes "".
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), c));
          row.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), c))));
        }
      }
    }
  }
  // The loop stops at any code other than SQLITE_ROW; only SQLITE_DONE means every row was read.
  if (code != SQLITE_DONE) throw std::runtime_error(std::string("test database: ") + sqlite3_errmsg(db.get()));
  return rows;
}

std::vector<std::string> query_texts(const std::filesystem::path& path, const std::string& sql) {
  std::vector<std::string> texts;
  // at(0) throws on a row without columns and std::get throws unless the first cell is text, so a
  // query yielding a number or NULL fails here.
  for (auto& row : query_rows(path, sql)) texts.push_back(std::get<std::string>(std::move(row.at(0))));
  return texts;
}

}  // namespace velmora::testing
