// An update checks its new rows before they become the store's: a strict update refuses rows that break the
// market's rules and leaves the store byte for byte as it was; without strict the rows are written and the
// findings reported. Faults planted in a real SQLite sample database, on the extension path and on the
// path that derives the whole range again.

#include <gtest/gtest.h>

#include "support/dir_snapshot.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/backtest/builder.h"
#include "velmora/backtest/dates.h"
#include "velmora/backtest/store.h"
#include "velmora/backtest/store_update.h"
#include "velmora/sample_database.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The sample's trading days are its weekdays.
std::string trading_day(const std::string& first_date, std::size_t n) {
  std::int64_t day = days_from_yyyymmdd(first_date);
  for (std::size_t seen = 0;; ++day) {
    if (day % 7 == 2 || day % 7 == 3) continue;
    if (seen++ == n) return yyyymmdd_from_days(day);
  }
}

std::string query_form(const std::string& yyyymmdd) {
  return yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2);
}

bool found(const StoreCheck& check, const std::string& rule, const std::string& date, const std::string& instrument) {
  for (const auto& finding : check.findings)
    if (finding.rule == rule && finding.date == date && finding.instrument == instrument &&
        finding.severity == CheckSeverity::error)
      return true;
  return false;
}

class StrictCheckTest : public ::testing::Test {
 protected:
  StrictCheckTest() {
    SampleOptions options;
    options.instruments = 60;
    options.days = 50;
    summary_ = write_sample_database(db_, options);
  }

  std::string day(std::size_t n) const { return trading_day(summary_.first_date, n); }

  // The first instrument with a close on `date`, by its order_book_id.
  std::string traded_on(const std::string& date) const {
    auto rows = testing::query_rows(db_, "SELECT min(order_book_id) FROM factor_values WHERE factor = 'Close' AND "
                                         "date = '" + query_form(date) + "'");
    return std::get<std::string>(rows.at(0).at(0));
  }

  TempDir dir_;
  fs::path db_ = dir_ / "factors.db";
  fs::path store_dir_ = dir_ / "store";
  SampleSummary summary_;
};

TEST_F(StrictCheckTest, AStrictUpdateRefusesNewRowsInErrorAndTheOtherWritesAndReportsThem) {
  const std::string fault_day = day(42), end = day(45);
  const std::string instrument = traded_on(fault_day);
  struct Case {
    const char* name;
    std::string sql;  // plants the fault in the rows after the store's end
    std::string rule;
    std::string instrument;  // of the finding; empty for a whole day
  };
  const Case cases[] = {
      {"a close in cents", "UPDATE factor_values SET value = value * 100 WHERE factor = 'Close' AND date = '" +
                               query_form(fault_day) + "' AND order_book_id = '" + instrument + "'",
       "scale", instrument.substr(0, 6)},
      {"a short day",
       "DELETE FROM factor_values WHERE factor = 'Close' AND date = '" + query_form(fault_day) +
           "' AND order_book_id IN (SELECT order_book_id FROM factor_values WHERE factor = 'Close' AND date = '" +
           query_form(fault_day) + "' ORDER BY order_book_id LIMIT 30)",
       "coverage", ""},
  };
  for (const auto& c : cases) {
    for (bool whole_range : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (whole_range ? ", whole range" : ", extension"));
      TempDir case_dir;
      const fs::path db = case_dir / "factors.db";
      fs::copy_file(db_, db);
      const fs::path store_dir = case_dir / "store";
      ScopedFactorService installed(std::make_shared<SqliteFactorService>(db));
      BinaryPreparedDataStore(store_dir).write(GroupPreparedDataBuilder(summary_.first_date, day(39)).build_incremental());
      testing::execute_sql(db, c.sql);
      const std::optional<std::string> from = whole_range ? std::optional(summary_.first_date) : std::nullopt;

      const testing::DirSnapshot before = testing::snapshot_dir(store_dir);
      try {
        update_store(BinaryPreparedDataStore(store_dir), {end, from, nullptr, {}, true});
        ADD_FAILURE() << "not refused";
      } catch (const StoreCheckError& refused) {
        EXPECT_TRUE(found(refused.check(), c.rule, fault_day, c.instrument));
        EXPECT_NE(std::string(refused.what()).find("refused to write under strict: "), std::string::npos);
        EXPECT_NE(std::string(refused.what()).find(c.rule + " on " + fault_day), std::string::npos) << refused.what();
      }
      EXPECT_TRUE(testing::snapshot_dir(store_dir) == before);

      const StoreUpdate written = update_store(BinaryPreparedDataStore(store_dir), {end, from, nullptr, {}, false});
      EXPECT_EQ(written.outcome, whole_range ? StoreUpdate::Outcome::rebuilt : StoreUpdate::Outcome::extended);
      EXPECT_EQ(written.end_date, end);
      ASSERT_TRUE(written.check.has_value());
      EXPECT_TRUE(found(*written.check, c.rule, fault_day, c.instrument));
      // What was reported is what the store now holds.
      EXPECT_TRUE(found(check_store(store_dir, written.reread_from), c.rule, fault_day, c.instrument));
    }
  }
}

// The clean rows of the same market pass a strict update, on both paths.
TEST_F(StrictCheckTest, CleanNewRowsPassAStrictUpdate) {
  ScopedFactorService installed(std::make_shared<SqliteFactorService>(db_));
  BinaryPreparedDataStore(store_dir_).write(GroupPreparedDataBuilder(summary_.first_date, day(39)).build_incremental());
  const StoreUpdate extended = update_store(BinaryPreparedDataStore(store_dir_), {day(45), std::nullopt, nullptr, {}, true});
  ASSERT_TRUE(extended.check.has_value());
  EXPECT_EQ(extended.check->summary.errors, 0u);
  EXPECT_EQ(extended.check->summary.first_date, day(40));
  const StoreUpdate rebuilt =
      update_store(BinaryPreparedDataStore(store_dir_), {day(49), summary_.first_date, nullptr, {}, true});
  EXPECT_EQ(rebuilt.outcome, StoreUpdate::Outcome::rebuilt);
  ASSERT_TRUE(rebuilt.check.has_value());
  EXPECT_EQ(rebuilt.check->summary.errors, 0u);
}

// An update asked only for its end date is not strict: rows that break a rule are written and reported.
TEST_F(StrictCheckTest, AnUpdateIsNotStrictUnlessAsked) {
  const std::string fault_day = day(42), end = day(45);
  const std::string instrument = traded_on(fault_day);
  ScopedFactorService installed(std::make_shared<SqliteFactorService>(db_));
  BinaryPreparedDataStore(store_dir_).write(GroupPreparedDataBuilder(summary_.first_date, day(39)).build_incremental());
  testing::execute_sql(db_, "UPDATE factor_values SET value = value * 100 WHERE factor = 'Close' AND date = '" +
                                query_form(fault_day) + "' AND order_book_id = '" + instrument + "'");
  StoreUpdateOptions options;
  options.end_date = end;
  const StoreUpdate written = update_store(BinaryPreparedDataStore(store_dir_), options);
  EXPECT_EQ(written.end_date, end);
  ASSERT_TRUE(written.check.has_value());
  EXPECT_TRUE(found(*written.check, "scale", fault_day, instrument.substr(0, 6)));
}
}  // namespace
}  // namespace velmora::backtest
