#include "import/factor_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "messages/import.h"
#include "velmora/errors.h"
#include "velmora/factor_database.h"
#include "velmora/factor_database_schema.h"

namespace velmora::backtest::import {

namespace {

using StatementSlot = factor_database::Statement;

// The import's own index of index_daily: one probe per quote.
constexpr const char* INDEX_KEY_INDEX =
    "CREATE INDEX IF NOT EXISTS index_daily_code_date ON index_daily(order_book_id, date)";
// The service's index (factor_database::SERVICE_INDEX). A new database gets it after its rows, which sorts
// once instead of inserting into the index row by row.
// Finds the rows of one (factor, date, instrument) in one probe while the import runs (the service's index
// would visit every instrument of the date); dropped before the commit. An import makes it at its first
// row that needs a probe only.
constexpr const char* KEY_INDEX = "CREATE INDEX factor_values_import_key ON factor_values(factor, date, order_book_id)";
constexpr const char* DROP_KEY_INDEX = "DROP INDEX factor_values_import_key";
// The page cache while rows are probed by key, and otherwise: rows appended to a new database touch the
// last pages only, and an index sorts fastest in small pieces that stay in the processor's cache (a piece
// is the size of the page cache).
constexpr const char* LARGE_CACHE = "PRAGMA cache_size=-262144";
constexpr const char* SMALL_CACHE = "PRAGMA cache_size=-2000";
// An existing database's stored rows are read by mapping its file (up to SQLite's own bound) rather than copied
// a page at a time into the page cache: rows of a (factor, date) that a bars file stored instrument after
// instrument each lie on another page, and the copies were most of a re-import's time. Changes are still
// written through the journal as before.
constexpr const char* MAPPED_READS = "PRAGMA mmap_size=1099511627776";

void bind(sqlite3_stmt* statement, int position, std::string_view text) {
  sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bind(sqlite3_stmt* statement, int position, std::optional<double> value) {
  if (value)
    sqlite3_bind_double(statement, position, *value);
  else
    sqlite3_bind_null(statement, position);
}

std::optional<double> number_at(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(statement, column);
}

// A stored value as a number: REAL, or INTEGER read as a double, NaN for NULL (SQLite stores a NaN as NULL);
// nothing for a text or a blob, which no number leaves as it is.
std::optional<double> stored_number(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return std::numeric_limits<double>::quiet_NaN();
    case SQLITE_FLOAT:
    case SQLITE_INTEGER:
      return sqlite3_column_double(statement, column);
    default:
      return std::nullopt;
  }
}

// Whether writing `value` over a stored value would leave the row as it is: the same bits, or no value on
// both sides.
bool same_stored(std::optional<double> stored, double value) {
  if (!stored) return false;
  if (std::isnan(*stored)) return std::isnan(value);
  return std::bit_cast<std::uint64_t>(*stored) == std::bit_cast<std::uint64_t>(value);
}

// Rows of factor_values put by one statement: one step, one reset and one lock of the connection for them
// all.
constexpr std::size_t ROWS_PER_INSERT = 64;

std::string insert_factors_sql(std::size_t rows) {
  std::string sql = "INSERT INTO factor_values (rowid, factor, order_book_id, date, value) VALUES ";
  for (std::size_t row = 0; row < rows; ++row) sql += row ? ",(?,?,?,?,?)" : "(?,?,?,?,?)";
  return sql;
}

// A pair with fewer held rows than this is matched by probing each row's key, once the key index is there
// (made for a repeat): a file that repeats rows every few lines would otherwise read every pair it touches
// again at each repeat.
constexpr std::size_t PROBED_PAIR_ROWS = 16;

// An index made with every core sorting.
std::string sort_threads() { return "PRAGMA threads=" + std::to_string(std::thread::hardware_concurrency()); }

}  // namespace

struct FactorDatabase::Statements {
  StatementSlot probe_factor, insert_factor, erase_factor;
  StatementSlot insert_factors, change_factor;
  StatementSlot probe_index, insert_index, erase_index;
  StatementSlot read_pair, insert_interval, change_interval;
};

FactorDatabase::FactorDatabase(const std::filesystem::path& path, std::size_t held_rows)
    : writing_(path, factor_database::Creation::when_missing,
               [path](const std::string& what, const char* sqlite_error) {
                 return messages::factor_database(path, what, sqlite_error);
               },
               messages::step::OPEN),
      db_(writing_.connection()),
      created_(writing_.created()),
      statements_(std::make_unique<Statements>()) {
  // An existing database's stored rows are read by (factor, date) and changed where they stand: the large
  // cache keeps those pages; a new database is indexed after its rows.
  execute(created_ ? SMALL_CACHE : LARGE_CACHE);
  if (!created_) execute(MAPPED_READS);
  execute(INDEX_KEY_INDEX);
  // The factor rows' changes are recorded in bulk by finish(): one record row per (factor, date) written
  // instead of one per row. The triggers come back before the commit.
  writing_.factor_rows_recorded_by_writer();
  if (!created_) execute(factor_database::SERVICE_INDEX);
  auto max_rowid = [&](const char* sql) {
    const StatementSlot query = writing_.prepare(sql);
    if (sqlite3_step(query.get()) != SQLITE_ROW) fail(sql);
    return sqlite3_column_int64(query.get(), 0) + 1;
  };
  next_factor_rowid_ = first_factor_rowid_ = max_rowid("SELECT coalesce(max(rowid), 0) FROM factor_values");
  next_index_rowid_ = first_index_rowid_ = max_rowid("SELECT coalesce(max(rowid), 0) FROM index_daily");
  if (!created_) held_.emplace(held_rows);
  writer_ = std::make_unique<RowWriter>([this](std::span<const FactorRow> rows) { write_factors(rows); });
}

FactorDatabase::~FactorDatabase() {
  if (!finished_) {
    try {
      finish(false);
    } catch (...) {  // the connection closes below either way; an open transaction is rolled back with it
    }
  }
  statements_.reset();
}

void FactorDatabase::fail(const std::string& what) { writing_.fail(what); }

void FactorDatabase::drained() {
  if (writer_) writer_->drain();
}

void FactorDatabase::written() {
  drained();
  if (held_) match_held();
}

FactorDatabase::Settled FactorDatabase::settle() {
  written();
  return settled_;
}

void FactorDatabase::match_held() {
  if (held_->empty()) return;
  // In index order the pairs are read one after the other and new rows touch the last pages of the table and
  // of the index only: the large cache would fill with their dirty pages for nothing.
  execute(SMALL_CACHE);
  held_->release([this](std::span<const FactorRow> rows) { match_pair(rows); });
  execute(LARGE_CACHE);
}

void FactorDatabase::match_pair(std::span<const FactorRow> rows) {
  const std::string_view factor = rows.front().factor, date(rows.front().date, sizeof rows.front().date);
  inserts_.clear();
  auto count = [this](PutOutcome outcome) { ++(outcome == PutOutcome::added ? settled_.added : settled_.replaced); };
  if (key_index_ && rows.size() < PROBED_PAIR_ROWS) {
    for (const FactorRow& row : rows) {
      StoredPair::Row stored{0, std::nullopt, 0};
      double earlier;
      probe_key(factor, row.id, date, stored, earlier);  // a key new to the import: no row of the import
      count(store_new_key(stored.copies ? &stored : nullptr, row, inserts_));
    }
  } else {
    pair_.clear();
    read_stored(factor, date, pair_);
    pair_.seal();
    for (const FactorRow& row : rows) count(store_new_key(pair_.find(row.id), row, inserts_));
  }
  insert_factors(inserts_);
}

PutOutcome FactorDatabase::store_new_key(const StoredPair::Row* stored, FactorRow row, std::vector<FactorRow>& inserts) {
  if (stored && stored->copies == 1) {
    replace_in_place(*stored, row.value);
    return PutOutcome::replaced;
  }
  if (stored) {
    const std::string_view date(row.date, sizeof row.date);
    sqlite3_stmt* erase = pair_statement(statements_->erase_factor,
                                         "DELETE FROM factor_values WHERE factor = ?1 AND date = ?2 "
                                         "AND order_book_id = ?3 AND rowid < ?4",
                                         row.factor, date);
    bind(erase, 3, row.id);
    sqlite3_bind_int64(erase, 4, first_factor_rowid_);
    if (sqlite3_step(erase) != SQLITE_DONE) fail(messages::step::REPLACE_FACTORS);
  }
  row.rowid = next_factor_rowid_++;
  inserts.push_back(row);
  return stored ? PutOutcome::replaced : PutOutcome::added;
}

void FactorDatabase::execute(const char* sql) { writing_.execute(sql); }

sqlite3_stmt* FactorDatabase::pair_statement(factor_database::Statement& slot, const char* sql,
                                            std::string_view factor, std::string_view date) {
  sqlite3_stmt* prepared = statement(slot, sql);
  bind(prepared, 1, factor);
  bind(prepared, 2, date);
  return prepared;
}

sqlite3_stmt* FactorDatabase::statement(StatementSlot& slot, const char* sql) {
  if (!slot) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) fail(sql);
    slot.reset(raw);
  }
  sqlite3_reset(slot.get());
  return slot.get();
}

PutOutcome FactorDatabase::put_factor(std::string_view factor, std::string_view id, std::string_view date, double value,
                                      double& earlier) {
  // A key new to the import is appended to a new database, or held to be matched against an existing
  // database's rows. Only a repeat looks into the database, through the key index.
  const ImportedKeys::Key key = keys_.add(factor, id, date);
  if (key.fresh) {
    record_change(factor, date);
    FactorRow row{created_ ? next_factor_rowid_++ : 0, *key.factor, *key.id, {}, value};
    date.copy(row.date, sizeof row.date);
    writer_->add(row);
    return created_ ? PutOutcome::added : PutOutcome::matched_later;
  }
  written();
  StoredPair::Row stored{0, std::nullopt, 0};
  if (probe_key(factor, id, date, stored, earlier))
    return earlier == value ? PutOutcome::repeated : PutOutcome::conflict;
  // A key another key's bit stood for: new to the import after all.
  record_change(factor, date);
  FactorRow row{0, factor, id, {}, value};
  date.copy(row.date, sizeof row.date);
  inserts_.clear();
  const PutOutcome outcome = store_new_key(stored.copies ? &stored : nullptr, row, inserts_);
  insert_factors(inserts_);
  return outcome;
}

bool FactorDatabase::probe_key(std::string_view factor, std::string_view id, std::string_view date,
                               StoredPair::Row& stored, double& earlier) {
  if (!key_index_) {
    // Sorted on every core in pieces that stay in the processor's cache, then probed with the large cache.
    execute(SMALL_CACHE);
    execute(sort_threads().c_str());
    execute(KEY_INDEX);
    execute(LARGE_CACHE);
    key_index_ = true;
  }
  sqlite3_stmt* probe = pair_statement(statements_->probe_factor,
                                       "SELECT rowid, value FROM factor_values WHERE factor = ?1 AND date = ?2 "
                                       "AND order_book_id = ?3",
                                       factor, date);
  bind(probe, 3, id);
  int code;
  while ((code = sqlite3_step(probe)) == SQLITE_ROW) {
    const std::int64_t rowid = sqlite3_column_int64(probe, 0);
    if (rowid >= first_factor_rowid_ || rewritten(rowid)) {
      earlier = sqlite3_column_double(probe, 1);
      return true;
    }
    ++stored.copies;  // replaced by the caller, after the probe has finished reading
    stored.rowid = rowid;
    stored.value = stored_number(probe, 1);
  }
  if (code != SQLITE_DONE) fail(messages::step::PROBE_FACTORS);
  return false;
}

bool FactorDatabase::rewritten(std::int64_t rowid) const {
  const auto bit = static_cast<std::size_t>(rowid);
  return bit / 64 < rewritten_.size() && (rewritten_[bit / 64] >> (bit % 64) & 1) != 0;
}

void FactorDatabase::mark_rewritten(std::int64_t rowid) {
  const auto bit = static_cast<std::size_t>(rowid);
  if (rewritten_.empty()) rewritten_.resize(static_cast<std::size_t>(first_factor_rowid_) / 64 + 1);
  rewritten_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void FactorDatabase::replace_in_place(const StoredPair::Row& stored, double value) {
  // No index entry changes.
  mark_rewritten(stored.rowid);
  if (same_stored(stored.value, value)) return;
  sqlite3_stmt* change = statement(statements_->change_factor, "UPDATE factor_values SET value = ?1 WHERE rowid = ?2");
  sqlite3_bind_double(change, 1, value);
  sqlite3_bind_int64(change, 2, stored.rowid);
  if (sqlite3_step(change) != SQLITE_DONE) fail(messages::step::REPLACE_FACTORS);
}

void FactorDatabase::read_stored(std::string_view factor, std::string_view date, StoredPair& pair) {
  sqlite3_stmt* read = pair_statement(statements_->read_pair,
                                      "SELECT order_book_id, rowid, value FROM factor_values WHERE factor = ?1 "
                                      "AND date = ?2 AND rowid < ?3",
                                      factor, date);
  sqlite3_bind_int64(read, 3, first_factor_rowid_);
  int code;
  while ((code = sqlite3_step(read)) == SQLITE_ROW) {
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
    pair.add({id ? id : "", static_cast<std::size_t>(sqlite3_column_bytes(read, 0))}, sqlite3_column_int64(read, 1),
             stored_number(read, 2));
  }
  if (code != SQLITE_DONE) fail(messages::step::PROBE_FACTORS);
}

void FactorDatabase::record_change(std::string_view factor, std::string_view date) {
  change_key_.assign(factor);
  change_key_ += '\0';
  change_key_.append(date);
  if (!changed_.contains(change_key_)) changed_.insert(change_key_);
}

void FactorDatabase::write_change_record() {
  std::vector<std::string_view> keys(changed_.begin(), changed_.end());
  std::sort(keys.begin(), keys.end());
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  pairs.reserve(keys.size());
  for (std::string_view key : keys) {
    const std::size_t split = key.find('\0');
    pairs.emplace_back(key.substr(0, split), key.substr(split + 1));
  }
  writing_.record_factor_pairs(pairs);
}

void FactorDatabase::write_factors(std::span<const FactorRow> rows) {
  if (!held_) {
    insert_factors(rows);
    return;
  }
  for (const FactorRow& row : rows) {
    if (!held_->hold(row)) {
      match_held();
      if (!held_->hold(row)) match_pair({&row, 1});
    }
    if (held_->full()) match_held();
  }
}

void FactorDatabase::insert_factors(std::span<const FactorRow> rows) {
  static const std::string many = insert_factors_sql(ROWS_PER_INSERT), one = insert_factors_sql(1);
  while (!rows.empty()) {
    const bool full = rows.size() >= ROWS_PER_INSERT;
    const std::size_t count = full ? ROWS_PER_INSERT : 1;
    sqlite3_stmt* insert = full ? statement(statements_->insert_factors, many.c_str())
                                : statement(statements_->insert_factor, one.c_str());
    int position = 0;
    for (const FactorRow& row : rows.first(count)) {
      sqlite3_bind_int64(insert, ++position, row.rowid);
      bind(insert, ++position, row.factor);
      bind(insert, ++position, row.id);
      bind(insert, ++position, std::string_view(row.date, sizeof row.date));
      sqlite3_bind_double(insert, ++position, row.value);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) fail(messages::step::INSERT_FACTORS);
    rows = rows.subspan(count);
  }
}

PutOutcome FactorDatabase::put_index(std::string_view id, std::string_view date, std::optional<double> close,
                                     std::optional<double> daily_return) {
  drained();
  sqlite3_stmt* probe = statement(statements_->probe_index,
                                  "SELECT rowid, close, daily_return FROM index_daily WHERE order_book_id = ?1 "
                                  "AND date = ?2");
  bind(probe, 1, id);
  bind(probe, 2, date);
  bool replaced = false;
  int code;
  while ((code = sqlite3_step(probe)) == SQLITE_ROW) {
    if (sqlite3_column_int64(probe, 0) >= first_index_rowid_) {
      const bool same = number_at(probe, 1) == close && number_at(probe, 2) == daily_return;
      return same ? PutOutcome::repeated : PutOutcome::conflict;
    }
    replaced = true;
  }
  if (code != SQLITE_DONE) fail(messages::step::PROBE_INDEX);
  if (replaced) {
    sqlite3_stmt* erase = statement(statements_->erase_index,
                                    "DELETE FROM index_daily WHERE order_book_id = ?1 AND date = ?2 AND rowid < ?3");
    bind(erase, 1, id);
    bind(erase, 2, date);
    sqlite3_bind_int64(erase, 3, first_index_rowid_);
    if (sqlite3_step(erase) != SQLITE_DONE) fail(messages::step::REPLACE_INDEX);
  }
  sqlite3_stmt* insert = statement(statements_->insert_index,
                                   "INSERT INTO index_daily (rowid, order_book_id, date, close, daily_return) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5)");
  sqlite3_bind_int64(insert, 1, next_index_rowid_++);
  bind(insert, 2, id);
  bind(insert, 3, date);
  bind(insert, 4, close);
  bind(insert, 5, daily_return);
  if (sqlite3_step(insert) != SQLITE_DONE) fail(messages::step::INSERT_INDEX);
  return replaced ? PutOutcome::replaced : PutOutcome::added;
}

PutOutcome FactorDatabase::put_interval(std::string_view factor, std::string_view id, std::string_view start,
                                        std::string_view end) {
  drained();
  if (!intervals_) read_intervals();
  std::string key(factor);
  key += '\0';
  key.append(id);
  key += '\0';
  key.append(start);
  const auto found = intervals_->find(key);
  const std::optional<double> no_value;
  if (found != intervals_->end()) {
    IntervalRow& stored = found->second;
    if (stored.imported) return stored.end == end ? PutOutcome::repeated : PutOutcome::conflict;
    // The stored interval counts as this import's from now on: a later interval of its key is a repeat or a
    // conflict, as into a new database.
    stored.imported = true;
    if (stored.end == end) return PutOutcome::replaced;
    stored.end = end;
    sqlite3_stmt* change = statement(statements_->change_interval, "UPDATE member_intervals SET end = ?1 WHERE rowid = ?2");
    if (end.empty())
      bind(change, 1, no_value);
    else
      bind(change, 1, end);
    sqlite3_bind_int64(change, 2, stored.rowid);
    if (sqlite3_step(change) != SQLITE_DONE) fail(messages::step::REPLACE_FACTORS);
    return PutOutcome::replaced;
  }
  sqlite3_stmt* insert = statement(statements_->insert_interval,
                                   "INSERT INTO member_intervals (factor, order_book_id, start, end) "
                                   "VALUES (?1, ?2, ?3, ?4)");
  bind(insert, 1, factor);
  bind(insert, 2, id);
  bind(insert, 3, start);
  if (end.empty())
    bind(insert, 4, no_value);
  else
    bind(insert, 4, end);
  if (sqlite3_step(insert) != SQLITE_DONE) fail(messages::step::INSERT_FACTORS);
  intervals_->emplace(std::move(key), IntervalRow{sqlite3_last_insert_rowid(db_), std::string(end), true});
  return PutOutcome::added;
}

void FactorDatabase::read_intervals() {
  intervals_.emplace();
  sqlite3_stmt* raw = nullptr;
  const char* sql = "SELECT factor, order_book_id, start, coalesce(end, ''), rowid FROM member_intervals ORDER BY rowid";
  if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) fail(messages::step::PROBE_FACTORS);
  const StatementSlot query(raw);
  auto text = [&](int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
    return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
  };
  int code;
  std::string key;
  while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
    key.assign(text(0));
    key += '\0';
    key.append(text(1));
    key += '\0';
    key.append(text(2));
    // Of a key stored more than once, the last row takes the new end.
    (*intervals_)[key] = IntervalRow{sqlite3_column_int64(raw, 4), std::string(text(3)), false};
  }
  if (code != SQLITE_DONE) fail(messages::step::PROBE_FACTORS);
}

double FactorDatabase::industry_number(std::string_view code, bool& added) {
  added = false;
  if (!industry_codes_loaded_) {
    drained();
    execute("CREATE TABLE IF NOT EXISTS industry_codes (code TEXT PRIMARY KEY, number REAL NOT NULL)");
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT code, number FROM industry_codes", -1, &raw, nullptr) != SQLITE_OK)
      fail(messages::step::READ_INDUSTRY_CODES);
    const StatementSlot query(raw);
    while (sqlite3_step(raw) == SQLITE_ROW)
      industry_codes_.emplace(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)),
                              sqlite3_column_double(raw, 1));
    industry_codes_loaded_ = true;
  }
  if (auto found = industry_codes_.find(code); found != industry_codes_.end()) return found->second;
  double next = 1;
  for (const auto& entry : industry_codes_) next = std::max(next, entry.second + 1);
  drained();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT INTO industry_codes VALUES (?1, ?2)", -1, &raw, nullptr) != SQLITE_OK)
    fail(messages::step::EXTEND_INDUSTRY_CODES);
  const StatementSlot insert(raw);
  bind(raw, 1, code);
  sqlite3_bind_double(raw, 2, next);
  if (sqlite3_step(raw) != SQLITE_DONE) fail(messages::step::EXTEND_INDUSTRY_CODES);
  industry_codes_.emplace(std::string(code), next);
  added = true;
  return next;
}

std::size_t FactorDatabase::fill_daily_returns() {
  drained();
  execute(
      "UPDATE index_daily SET daily_return = q.r FROM (SELECT rowid AS id, close / lag(close) OVER "
      "(PARTITION BY order_book_id ORDER BY date, rowid) - 1 AS r FROM index_daily) AS q "
      "WHERE index_daily.rowid = q.id AND index_daily.daily_return IS NULL AND q.r IS NOT NULL");
  return static_cast<std::size_t>(sqlite3_changes(db_));
}

void FactorDatabase::finish(bool commit) {
  if (commit) written();
  writer_.reset();
  statements_ = std::make_unique<Statements>();
  if (!commit) {
    finished_ = true;
    writing_.roll_back();
    return;
  }
  // Until the commit has succeeded the destructor rolls back (and removes a new database's file).
  if (key_index_) execute(DROP_KEY_INDEX);
  write_change_record();
  if (created_) {  // the index sorted in small pieces on every core, then merged
    execute(SMALL_CACHE);
    execute(sort_threads().c_str());
  }
  execute(factor_database::SERVICE_INDEX);
  finished_ = true;
  writing_.commit(messages::step::CLOSE);
}

}  // namespace velmora::backtest::import
