#pragma once

// The factor database's schema, written once for every program of this library that creates or changes one
// (the import, the sample database) and read by the SQLite factor service.
//
//   factor_values     one value of one factor for one instrument and date ("YYYY-MM-DD")
//   index_daily       one quote of one index for one date
//   member_intervals  index membership as intervals: `factor` is the membership factor
//                     ("rq_index_components_new_<index>"), the instrument is a member from `start` to `end`
//                     inclusive; an empty or NULL end: still a member. The service answers the factor by
//                     expanding them over the trading days the database holds when it is read.
//   factor_changes    the change record: one row per changed row of the three tables above, numbered in
//                     the order of the changes ("change" only grows, also across deletes), with what it
//                     touched: the factor or index code and the date. For an interval, the earliest date
//                     whose membership it changes.
//   factor_database_identity  one random id, made with the record, which tells this database from another
//                     file at the same path (a change number means nothing in another database).
//
// SQLite keeps the record itself through triggers, so that every writer is recorded: this library, the
// sqlite3 shell, pandas' to_sql, a user's own script. A bulk writer may drop the factor_values triggers
// inside its transaction, record the distinct (factor, date) pairs it wrote itself and create them again
// before its commit: readers and the next writer never see the database without them.

namespace velmora::factor_database {

inline constexpr const char* TABLES =
    "CREATE TABLE IF NOT EXISTS factor_values (factor TEXT NOT NULL, order_book_id TEXT, date TEXT, value);"
    "CREATE TABLE IF NOT EXISTS index_daily (order_book_id TEXT, date TEXT, close, daily_return);"
    "CREATE TABLE IF NOT EXISTS member_intervals (factor TEXT NOT NULL, order_book_id TEXT NOT NULL, "
    "start TEXT NOT NULL, end TEXT);";

// The index the service reads factor_values through.
inline constexpr const char* SERVICE_INDEX =
    "CREATE INDEX IF NOT EXISTS factor_values_factor_date ON factor_values(factor, date)";

// The triggers that record every change of factor_values.
inline constexpr const char* FACTOR_TRIGGERS =
    "CREATE TRIGGER IF NOT EXISTS factor_values_inserted AFTER INSERT ON factor_values BEGIN "
    "INSERT INTO factor_changes (kind, code, date) VALUES ('factor', NEW.factor, NEW.date); END;"
    "CREATE TRIGGER IF NOT EXISTS factor_values_deleted AFTER DELETE ON factor_values BEGIN "
    "INSERT INTO factor_changes (kind, code, date) VALUES ('factor', OLD.factor, OLD.date); END;"
    "CREATE TRIGGER IF NOT EXISTS factor_values_updated AFTER UPDATE ON factor_values BEGIN "
    "INSERT INTO factor_changes (kind, code, date) VALUES ('factor', OLD.factor, OLD.date), "
    "('factor', NEW.factor, NEW.date); END;";
inline constexpr const char* DROP_FACTOR_TRIGGERS =
    "DROP TRIGGER IF EXISTS factor_values_inserted; DROP TRIGGER IF EXISTS factor_values_deleted;"
    "DROP TRIGGER IF EXISTS factor_values_updated;";

// The change record: its tables, the database's identity and the triggers of index_daily and
// member_intervals; FACTOR_TRIGGERS completes it. Idempotent, so that the first writer of this version adds
// it to an older database.
inline constexpr const char* CHANGE_RECORD =
    "CREATE TABLE IF NOT EXISTS factor_changes (change INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
    "code TEXT, date TEXT);"
    "CREATE TABLE IF NOT EXISTS factor_database_identity (id TEXT NOT NULL);"
    "INSERT INTO factor_database_identity SELECT lower(hex(randomblob(16))) "
    "WHERE NOT EXISTS (SELECT 1 FROM factor_database_identity);"
    "CREATE TRIGGER IF NOT EXISTS index_daily_inserted AFTER INSERT ON index_daily BEGIN "
    "INSERT INTO factor_changes (kind, code, date) VALUES ('index', NEW.order_book_id, NEW.date); END;"
    "CREATE TRIGGER IF NOT EXISTS index_daily_deleted AFTER DELETE ON index_daily BEGIN "
    "INSERT INTO factor_changes (kind, code, date) VALUES ('index', OLD.order_book_id, OLD.date); END;"
    "CREATE TRIGGER IF NOT EXISTS index_daily_updated AFTER UPDATE ON index_daily BEGIN "
    "INSERT INTO factor_changes (kind, code, date) VALUES ('index', OLD.order_book_id, OLD.date), "
    "('index', NEW.order_book_id, NEW.date); END;"
    "CREATE TRIGGER IF NOT EXISTS member_intervals_inserted AFTER INSERT ON member_intervals BEGIN "
    "INSERT INTO factor_changes (kind, code, date) VALUES ('members', NEW.factor, NEW.start); END;"
    "CREATE TRIGGER IF NOT EXISTS member_intervals_deleted AFTER DELETE ON member_intervals BEGIN "
    "INSERT INTO factor_changes (kind, code, date) VALUES ('members', OLD.factor, OLD.start); END;"
    // A changed end changes the days between the two ends; any other change, those from the earlier start.
    "CREATE TRIGGER IF NOT EXISTS member_intervals_updated AFTER UPDATE ON member_intervals BEGIN "
    "INSERT INTO factor_changes (kind, code, date) SELECT 'members', code, CASE WHEN OLD.factor = NEW.factor "
    "AND OLD.order_book_id = NEW.order_book_id AND OLD.start = NEW.start "
    "THEN min(coalesce(nullif(OLD.end, ''), '9999-12-31'), coalesce(nullif(NEW.end, ''), '9999-12-31')) "
    "ELSE min(OLD.start, NEW.start) END FROM (SELECT OLD.factor AS code UNION SELECT NEW.factor); END;";

// Records every row a database holds, for a writer that filled it before it made the record (a new
// database written in bulk). Run before CHANGE_RECORD and FACTOR_TRIGGERS, which it needs no trigger of.
inline constexpr const char* RECORD_EVERY_ROW =
    "CREATE TABLE IF NOT EXISTS factor_changes (change INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
    "code TEXT, date TEXT);"
    "INSERT INTO factor_changes (kind, code, date) SELECT DISTINCT 'factor', factor, date FROM factor_values;"
    "INSERT INTO factor_changes (kind, code, date) SELECT DISTINCT 'index', order_book_id, date FROM index_daily;"
    "INSERT INTO factor_changes (kind, code, date) SELECT 'members', factor, start FROM member_intervals;";

}  // namespace velmora::factor_database
