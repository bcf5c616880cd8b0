#pragma once

// The factor database as an import writes it: one transaction from open to finish, rows that replace the
// database's rows of the same key, and a repeat within the import told from a new row.
//
// The file, its transaction and its creation are a factor_database::Writer's (velmora/factor_database.h): a
// new database is renamed into place by a committing finish(), an existing one changed in one transaction;
// destroying the object without a committing finish() leaves the database as it was. This class keeps the
// import's own policy: how keys are told apart, what a repeat is and how a stored row is replaced.
//
// Rows of a new key are written on a thread of their own while the caller reads on, and the import's keys
// are told apart in memory (ImportedKeys). Into an existing database, the rows it held of a (factor, date)
// are read into memory at the pair's first row (StoredPairs), so that a replacing row finds its stored row
// there; a factor row whose key has one stored row changes that row's value where it stands, on the
// writer's thread (no index entry moves, nothing is written for the same value). Only a repeat, a key stored
// more than once (deleted and inserted again) or a pair let go from memory looks into the database.
// The service's index is made once, after the rows, with every core sorting; rows new to an existing
// database, whose index is there already, are held and inserted in its order (IndexOrderRows) once enough
// are held, before a look into the database for the import's own rows, and at the commit. Membership
// intervals of an existing database are read into memory at the first interval.
//
// The change record (velmora/factor_database_schema.h) is written in bulk: the factor rows' triggers are
// dropped inside the transaction, the distinct (factor, date) pairs written are recorded by the committing
// finish(), which creates the triggers again; index quotes are recorded by their triggers. An existing
// database without a record gets one. A reader sees all of an import and its record, or none of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "import/imported_keys.h"
#include "import/index_order_rows.h"
#include "import/row_writer.h"
#include "import/stored_pairs.h"
#include "velmora/factor_database.h"

namespace velmora::backtest::import {

// What putting one row did.
enum class PutOutcome {
  added,     // the key is new to the database
  replaced,  // the database held the key before this import: its rows were replaced (one stored row of
             // the key takes the value where it stands)
  repeated,  // an earlier row of this import has the key and the same value: nothing written
  conflict,  // an earlier row of this import has the key and another value: nothing written
};

class FactorDatabase {
 public:
  explicit FactorDatabase(const std::filesystem::path& path);
  ~FactorDatabase();
  FactorDatabase(const FactorDatabase&) = delete;
  FactorDatabase& operator=(const FactorDatabase&) = delete;

  // `date` is "YYYY-MM-DD". On a conflict, `earlier` receives the value of the import's earlier row.
  PutOutcome put_factor(std::string_view factor, std::string_view id, std::string_view date, double value,
                        double& earlier);
  PutOutcome put_index(std::string_view id, std::string_view date, std::optional<double> close,
                       std::optional<double> daily_return);

  // A membership interval of the membership factor `factor`, stored as an interval: `start` and `end` are
  // "YYYY-MM-DD", `end` empty: still a member. Keyed by (factor, id, start): a stored interval of the key
  // gets this end (replaced; written only when the end differs, so that an unchanged interval records no
  // change); an earlier interval of this import with the key is a repeat or a conflict.
  PutOutcome put_interval(std::string_view factor, std::string_view id, std::string_view start,
                          std::string_view end);

  // The number of an industry given as a text code: the number the table industry_codes holds for it, or
  // the next free one (added to that table).
  double industry_number(std::string_view code, bool& added);

  // Fills the missing daily_return of index rows from consecutive closes of one index; answers the rows
  // filled.
  std::size_t fill_daily_returns();

  // Commits (and renames a new database into place), or rolls back and removes a new database's file.
  void finish(bool commit);

 private:
  struct Statements;
  sqlite3_stmt* statement(factor_database::Statement& slot, const char* sql);
  // A statement of a (factor, date): ?1 and ?2 bound to them.
  sqlite3_stmt* pair_statement(factor_database::Statement& slot, const char* sql, std::string_view factor,
                               std::string_view date);
  // New rows and values changed in place, on the writer's thread.
  void write_factors(std::span<const FactorRow> rows);
  void insert_factors(std::span<const FactorRow> rows);
  // New rows of an existing database: held, and inserted in index order once enough are held.
  void hold_factors(std::span<const FactorRow> rows);
  // Reads the rows the database held of (factor, date) before the import.
  void read_stored(std::string_view factor, std::string_view date, StoredPair& pair);
  // Every row handed to the writer is stored or held; the caller may use the connection.
  void drained();
  // Every row handed to the writer is in the database, the rows held too: a probe sees the import's rows.
  void written();
  // The rows held, if any, into the database (on the writer's thread, or after a drain).
  void insert_held();
  void execute(const char* sql);
  // Whether a row stored before this import has been given this import's value (it then counts as this
  // import's row: a later row of its key is a repeat or a conflict).
  bool rewritten(std::int64_t rowid) const;
  void mark_rewritten(std::int64_t rowid);
  // A key's one stored row takes `value` where it stands (on the writer's thread; nothing written for the same
  // value) and counts as this import's row from now on.
  void replace_in_place(const StoredPair::Row& stored, double value);
  // The membership intervals the database holds, read at the first interval.
  void read_intervals();
  // Notes that the rows of (factor, date) changed.
  void record_change(std::string_view factor, std::string_view date);
  // The noted pairs into the change record, and the factor triggers back.
  void write_change_record();
  [[noreturn]] void fail(const std::string& what);

  factor_database::Writer writing_;
  sqlite3* db_;  // writing_'s connection
  bool created_, finished_ = false, key_index_ = false;
  std::unique_ptr<Statements> statements_;
  ImportedKeys keys_;  // the import's keys so far
  std::unique_ptr<RowWriter> writer_;
  std::optional<IndexOrderRows> held_;  // an existing database's new rows, to be inserted in index order
  StoredPairs stored_;     // the database's rows before the import, by (factor, date)
  bool probing_ = false;   // a pair was let go from memory: every later row of a stored pair is probed
  StoredPairs::Reader read_stored_;
  // The membership intervals by "<factor>\0<id>\0<start>": the row, its end and whether this import wrote it.
  struct IntervalRow {
    std::int64_t rowid;
    std::string end;
    bool imported;
  };
  std::optional<std::unordered_map<std::string, IntervalRow>> intervals_;
  std::int64_t first_factor_rowid_ = 1, next_factor_rowid_ = 1;
  std::int64_t first_index_rowid_ = 1, next_index_rowid_ = 1;
  std::vector<std::uint64_t> rewritten_;  // one bit per rowid below first_factor_rowid_
  std::map<std::string, double, std::less<>> industry_codes_;
  bool industry_codes_loaded_ = false;
  std::unordered_set<std::string> changed_;  // "<factor>\0<date>" of every row written
  std::string change_key_;                   // reused: a lookup allocates nothing
};

}  // namespace velmora::backtest::import
