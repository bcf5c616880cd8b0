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
// are told apart in memory (ImportedKeys). Into a new database rows are appended as they come, and the
// service's index is made once, after the rows, with every core sorting. Into an existing database a row of a
// new key is held (IndexOrderRows) and matched later against the rows the database held of its
// (factor, date), all rows of a pair together, in the order of the service's index, whatever order the file
// has: a key with one stored row changes that row's value where it stands (no index entry moves, nothing is
// written for the same value), a key stored more than once loses those rows, a new key is inserted in index
// order. Rows are matched once enough are held, before a look into the database for the import's own rows (a
// repeat), and by settle(). Only a repeat looks into the database by key, through a key index made for it;
// once that index is there, a pair with few rows held is matched by key too. Membership intervals of an
// existing database are read into memory at the first interval.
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
#include "import/stored_pair.h"
#include "velmora/factor_database.h"

namespace velmora::backtest::import {

// What putting one row did.
enum class PutOutcome {
  matched_later,  // the key is new to this import, and the database held rows before it: the row is matched
                  // against them later, and counted as added or replaced by settle()
  added,     // the key is new to the database
  replaced,  // the database held the key before this import: its rows were replaced (one stored row of
             // the key takes the value where it stands)
  repeated,  // an earlier row of this import has the key and the same value: nothing written
  conflict,  // an earlier row of this import has the key and another value: nothing written
};

class FactorDatabase {
 public:
  // `held_rows`: the rows of an existing database's import held at most before they are matched.
  explicit FactorDatabase(const std::filesystem::path& path, std::size_t held_rows = IndexOrderRows::MAX_ROWS);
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

  // What the rows put as matched_later turned out to be, all of them matched now.
  struct Settled {
    std::size_t added = 0, replaced = 0;
  };
  Settled settle();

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
  // Rows handed over by put_factor(), on the writer's thread: inserted, or held to be matched.
  void write_factors(std::span<const FactorRow> rows);
  void insert_factors(std::span<const FactorRow> rows);
  // Every row handed to the writer is stored or held; the caller may use the connection.
  void drained();
  // Every row handed to the writer is in the database, the held rows matched: a probe sees the import's rows.
  void written();
  // The rows held, if any, matched and stored (on the writer's thread, or after a drain).
  void match_held();
  // Matches the held rows of one (factor, date) against its stored rows and stores them.
  void match_pair(std::span<const FactorRow> rows);
  // Stores a row of a key new to this import in place of the key's stored rows (`stored`: nullptr when the
  // database held none); a new row joins `inserts`, with its rowid, for the caller to insert.
  PutOutcome store_new_key(const StoredPair::Row* stored, FactorRow row, std::vector<FactorRow>& inserts);
  // The rows of a key in the database, through the key index (made at the first call): the stored row, or
  // true with the value of this import's earlier row.
  bool probe_key(std::string_view factor, std::string_view id, std::string_view date, StoredPair::Row& stored,
                 double& earlier);
  // Reads the rows the database held of (factor, date) before the import.
  void read_stored(std::string_view factor, std::string_view date, StoredPair& pair);
  void execute(const char* sql);
  // Whether a row stored before this import has been given this import's value (it then counts as this
  // import's row: a later row of its key is a repeat or a conflict).
  bool rewritten(std::int64_t rowid) const;
  void mark_rewritten(std::int64_t rowid);
  // A key's one stored row takes `value` where it stands (nothing written for the same value) and counts as
  // this import's row from now on.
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
  std::optional<IndexOrderRows> held_;  // an existing database's rows of new keys, to be matched in index order
  StoredPair pair_;                      // the stored rows of the pair being matched
  std::vector<FactorRow> inserts_;       // the new rows of the pair being matched
  Settled settled_;                      // the rows matched so far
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
