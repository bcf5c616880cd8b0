/*
 * Writer holds one SQLite connection with an immediate transaction open from construction until
 * commit. A created database is written to a .partial file and renamed onto the target only after
 * the commit and close succeed. A failure or destruction before commit rolls back, and for a
 * created database it deletes the partial file. The record methods run the schema's change-record
 * statements and triggers inside that same transaction.
 */
#include "velmora/factor_database.h"

#include <sqlite3.h>

#include <system_error>

#include "velmora/errors.h"
#include "velmora/factor_database_schema.h"

namespace velmora::factor_database {

void StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
void ConnectionCloser::operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }

namespace {
// How long a writer waits for another writer's lock before it fails.
constexpr int WRITER_WAIT_MS = 60000;
}  // namespace

Writer::Writer(std::filesystem::path path, Creation creation, DescribeFailure describe, const std::string& open_step)
    : path_(std::move(path)), describe_(std::move(describe)) {
  std::error_code error;
  // A failed exists check returns false with `error` set, so the target then counts as missing and
  // a new file is created.
  created_ = creation == Creation::always || !std::filesystem::exists(path_, error);
  written_ = path_;
  if (created_) {
    written_ += ".partial";
    // A stale partial file is removed first, so the open starts from an empty database.
    std::filesystem::remove(written_, error);
  }
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(written_.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (created_ ? SQLITE_OPEN_CREATE : 0),
                                   nullptr);
  connection_.reset(raw);
  // The message is built before roll_back, because roll_back may reset the connection that
  // sqlite3_errmsg reads.
  if (code != SQLITE_OK) {
    const std::string message = describe_(open_step, raw ? sqlite3_errmsg(raw) : nullptr);
    roll_back();
    throw VelmoraError(message);
  }
  sqlite3_busy_timeout(raw, WRITER_WAIT_MS);
  try {
    // Journaling and syncing are turned off only for a new file, which is discarded on any
    // failure. BEGIN IMMEDIATE takes the write lock now, waiting up to WRITER_WAIT_MS.
    if (created_) execute("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    execute("BEGIN IMMEDIATE");
    execute(TABLES);
  } catch (...) {
    roll_back();
    throw;
  }
}

Writer::~Writer() { roll_back(); }

void Writer::fail(const std::string& what) const {
  throw VelmoraError(describe_(what, connection_ ? sqlite3_errmsg(connection_.get()) : nullptr));
}

void Writer::execute(const char* sql) {
  if (sqlite3_exec(connection_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

Statement Writer::prepare(const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) fail(sql);
  return Statement(raw);
}

void Writer::factor_rows_recorded_by_writer() {
  execute(CHANGE_RECORD);
  execute(DROP_FACTOR_TRIGGERS);
}

void Writer::record_factor_pairs(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  const char* sql = "INSERT INTO factor_changes (kind, code, date) VALUES ('factor', ?1, ?2)";
  const Statement insert = prepare(sql);
  for (const auto& [factor, date] : pairs) {
    sqlite3_reset(insert.get());
    sqlite3_bind_text(insert.get(), 1, factor.data(), static_cast<int>(factor.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 2, date.data(), static_cast<int>(date.size()), SQLITE_STATIC);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) fail(sql);
  }
  execute(FACTOR_TRIGGERS);
}

void Writer::record_every_row() {
  execute(RECORD_EVERY_ROW);
  execute(CHANGE_RECORD);
  execute(FACTOR_TRIGGERS);
}

void Writer::commit(const std::string& close_step) {
  execute("COMMIT");
  finished_ = true;
  // An existing database is updated in place and its connection stays open after commit.
  if (!created_) return;
  try {
    if (sqlite3_close_v2(connection_.get()) != SQLITE_OK) fail(close_step);
    // The handle is released after a successful close so the closer does not close it again; the
    // partial file then replaces the target.
    connection_.release();
    std::filesystem::rename(written_, path_);
  } catch (...) {
    remove_partial();
    throw;
  }
}

void Writer::roll_back() noexcept {
  // finished_ makes this run at most once, and never after a commit.
  if (finished_ || !connection_) return;
  finished_ = true;
  sqlite3_exec(connection_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  if (created_) remove_partial();
}

void Writer::remove_partial() noexcept {
  connection_.reset();
  std::error_code error;
  std::filesystem::remove(written_, error);
}

}  // namespace velmora::factor_database
