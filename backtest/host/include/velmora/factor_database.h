#pragma once

// A factor database (velmora/factor_database_schema.h) written by one program of this library: the sample
// database, the import. A writer is one transaction, from its construction to commit() or roll_back(), and
// never leaves a database half written:
//
//   - a database that does not exist yet (or, with Creation::always, any database at the path) is written
//     into "<path>.partial" without a journal and renamed into place by commit(); rolled back, or on any
//     failure before the rename, the partial file is removed and the path holds what it held before;
//   - an existing database is changed inside a rollback-journal transaction taken at construction (BEGIN
//     IMMEDIATE): readers go on reading the committed rows until the commit, and a writer killed on the way
//     leaves a journal that the next connection which may write rolls back.
//
// The tables exist from the construction on. The change record is kept by SQLite's triggers for every
// writer; a bulk writer turns the factor rows' triggers off inside its transaction (factor_rows_recorded_by_
// writer()) and records the distinct (factor, date) pairs it wrote itself (record_factor_pairs()), or, for a
// new database, records every row it holds (record_every_row()). Readers never see the database without
// its triggers.
//
// Failures throw VelmoraError with the text the writer's owner makes of what failed (DescribeFailure).
// Destroying the writer without commit() rolls back. The connection has no mutex of its own: one thread at a
// time uses it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/host_export.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::factor_database {

// Owners of SQLite's handles: a statement is finalized, a connection closed, when its owner goes.
struct StatementFinalizer {
  VELMORA_HOST_EXPORT void operator()(sqlite3_stmt* statement) const;
};
struct ConnectionCloser {
  VELMORA_HOST_EXPORT void operator()(sqlite3* connection) const;
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The message of a failure: `what` failed (a step's name or the SQL text), with SQLite's own words, null when
// SQLite could not even allocate a connection.
using DescribeFailure = std::function<std::string(const std::string& what, const char* sqlite_error)>;

enum class Creation {
  when_missing,  // a new database when none is at the path, else the one there is changed
  always,        // a new database, which replaces the one at the path by commit()
};

class VELMORA_HOST_EXPORT Writer {
 public:
  // `open_step` names the failure to open or create the file.
  Writer(std::filesystem::path path, Creation creation, DescribeFailure describe, const std::string& open_step);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Whether the database is new (written into "<path>.partial").
  bool created() const { return created_; }
  // REQUIRES: neither commit() nor roll_back() has been called.
  sqlite3* connection() const { return connection_.get(); }

  // Runs `sql`, which names the failure.
  void execute(const char* sql);
  // A statement of `sql`, which names the failure.
  Statement prepare(const char* sql);
  [[noreturn]] void fail(const std::string& what) const;

  // The factor rows' triggers off until record_factor_pairs(): the writer records what it writes.
  void factor_rows_recorded_by_writer();
  // Records the (factor, date) pairs whose rows the writer changed, in this order, and turns the factor
  // rows' triggers on again.
  void record_factor_pairs(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);
  // Records every row the database holds, and turns every trigger on: for a new database filled before.
  void record_every_row();

  // Commits; a new database is closed (`close_step` names its failure) and renamed into place.
  void commit(const std::string& close_step);
  // Rolls back; a new database's partial file is removed. Nothing thrown.
  void roll_back() noexcept;

 private:
  void remove_partial() noexcept;

  std::filesystem::path path_, written_;  // written_: the file open, path_ or its partial file
  DescribeFailure describe_;
  bool created_ = false, finished_ = false;
  Connection connection_;
};

}  // namespace velmora::factor_database
