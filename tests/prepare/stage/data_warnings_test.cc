// The data warnings of the store workflows, each from a real SQLite factor database altered the way a
// user's own data goes wrong, and --strict refusing to write with the store left as it was.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dir_snapshot.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/backtest/store.h"
#include "velmora/backtest/store_build.h"
#include "velmora/backtest/store_supplement.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/sample_database.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* START = "20230102";
constexpr const char* END = "20230210";
// The first trading day of the sample, as its rows spell it.
constexpr const char* FIRST_DAY = "(SELECT MIN(date) FROM factor_values)";

std::string describe(const std::vector<DataWarning>& warnings) {
  std::string out;
  for (const auto& w : warnings) out += "\n  " + w.kind + " / " + w.subject + ": " + w.message;
  return out.empty() ? " (none)" : out;
}

const DataWarning* find_warning(const std::vector<DataWarning>& warnings, const std::string& kind,
                                const std::string& subject) {
  for (const auto& w : warnings)
    if (w.kind == kind && w.subject == subject) return &w;
  return nullptr;
}

class DataWarningsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = new TempDir;
    SampleOptions options;
    options.instruments = 12;
    options.days = 30;
    options.start = START;
    write_sample_database(*sample_ / "sample.db", options);
    instruments_ = count("SELECT COUNT(*) FROM factor_values WHERE factor = 'Close' AND date = " + std::string(FIRST_DAY));
    opens_ = count("SELECT COUNT(*) FROM factor_values WHERE factor = 'Open'");
  }
  static std::string count(const std::string& sql) {
    return std::to_string(std::get<std::int64_t>(testing::query_rows(*sample_ / "sample.db", sql).front().front()));
  }
  static void TearDownTestSuite() {
    delete sample_;
    sample_ = nullptr;
  }

  // A copy of the sample database altered by `sql`.
  fs::path altered(const std::string& sql) {
    const fs::path db = dir_ / ("db" + std::to_string(++databases_) + ".db");
    fs::copy_file(*sample_ / "sample.db", db);
    if (!sql.empty()) testing::execute_sql(db, sql);
    return db;
  }

  StoreBuild build(const fs::path& db, bool batch = false, bool strict = false) {
    ScopedFactorService installed(std::make_shared<SqliteFactorService>(db));
    StoreBuildOptions options;
    options.start_date = START;
    options.end_date = END;
    options.batch = batch;
    options.strict = strict;
    options.allow_empty = true;
    return build_into_store(dir_ / "store", options);
  }

  static inline TempDir* sample_ = nullptr;
  static inline std::string instruments_, opens_;  // Close rows of the first day; Open rows in all
  TempDir dir_;
  int databases_ = 0;
};

TEST_F(DataWarningsTest, CleanDataHasNoWarning) {
  // Bug caught: NaN values or missing optional factors counted as dropped rows.
  const fs::path db = altered("");
  for (bool batch : {false, true}) EXPECT_EQ(describe(build(db, batch).warnings), describe({})) << batch;
}

// One alteration per kind, in the full and in the batch read; each warning names its subject, and the
// message carries the count or the example a user needs to find the rows.
TEST_F(DataWarningsTest, EachWayOfUnusableDataIsNamed) {
  const std::string& count = instruments_;
  struct Case {
    std::string what;
    std::string sql;
    std::string kind, subject, says;
  } cases[] = {
      {"a required factor without rows", "DELETE FROM factor_values WHERE factor = 'Open'", "no_rows", "Open",
       "answered no rows"},
      // counted once, though the batch read is followed by a single read (bug caught: both counted)
      {"no value parses", "UPDATE factor_values SET value = '1,234.50' WHERE factor = 'Open'", "no_parsable_value",
       "Open", "none of its " + opens_ + " values parses as a number (e.g. \"1,234.50\")"},
      {"some values do not parse",
       std::string("UPDATE factor_values SET value = 'n/a' WHERE factor = 'Close' AND date = ") + FIRST_DAY,
       "unparsable_rows", "Close", count + " rows dropped because their value did not parse as a number (e.g. \"n/a\")"},
      {"some dates do not parse",
       "UPDATE factor_values SET date = '2023-01-3x' WHERE factor = 'limit_up' AND rowid IN "
       "(SELECT rowid FROM factor_values WHERE factor = 'limit_up' LIMIT 3)",
       "unparsable_rows", "limit_up", "3 rows dropped because their date did not parse (e.g. \"2023-01-3x\")"},
      {"repeated rows",
       std::string("INSERT INTO factor_values SELECT factor, order_book_id, date, value + 1 FROM factor_values "
                   "WHERE factor = 'Close' AND date = ") + FIRST_DAY,
       "repeated_rows", "Close", count + " (instrument, date) pairs"},
      {"two ids on one key",
       "INSERT INTO factor_values SELECT factor, substr(order_book_id, 1, 6) || '.XXXX', date, value FROM "
       "factor_values WHERE factor = 'Open' AND order_book_id = '600000.XSHG' AND date = " + std::string(FIRST_DAY),
       "shared_instrument_key", "Open", ".XXXX"},
      {"a benchmark without its code", "UPDATE index_daily SET order_book_id = '000300' WHERE order_book_id = '000300.XSHG'",
       "empty_benchmark", "000300", "no row has order_book_id 000300.XSHG"},
      {"a benchmark without returns",
       "UPDATE index_daily SET daily_return = NULL, close = NULL WHERE order_book_id = '000905.XSHG'",
       "empty_benchmark", "000905", "holds a return"},
  };
  for (const auto& c : cases) {
    const fs::path db = altered(c.sql);
    for (bool batch : {false, true}) {
      SCOPED_TRACE(c.what + (batch ? " (batch)" : " (full)"));
      const std::vector<DataWarning> warnings = build(db, batch).warnings;
      const DataWarning* found = find_warning(warnings, c.kind, c.subject);
      ASSERT_NE(found, nullptr) << describe(warnings);
      EXPECT_NE(found->message.find(c.says), std::string::npos) << found->message;
      EXPECT_NE(found->message.find(c.subject), std::string::npos) << found->message;
    }
  }
}

TEST_F(DataWarningsTest, AFactorWithoutRowsEmptiesItsDatasets) {
  const std::vector<DataWarning> warnings = build(altered("DELETE FROM factor_values WHERE factor = 'Open'")).warnings;
  for (const char* key : {"open_price", "forward_return_rank_cache"})
    EXPECT_NE(find_warning(warnings, "empty_dataset", key), nullptr) << key << describe(warnings);
  EXPECT_EQ(find_warning(warnings, "empty_dataset", "close_price"), nullptr) << describe(warnings);
}

// Strict refuses before anything is written: the good store stays byte for byte, and the refusal carries
// every warning. Without strict the same data is written, warnings beside.
TEST_F(DataWarningsTest, StrictLeavesTheStoreAsItWas) {
  build(altered(""));
  const auto before = testing::snapshot_dir(dir_ / "store");
  const fs::path bad = altered("UPDATE factor_values SET value = 'n/a' WHERE factor = 'Close' AND rowid % 7 = 0");
  try {
    build(bad, false, true);
    ADD_FAILURE() << "strict wrote a build with warnings";
  } catch (const DataWarningsError& refused) {
    ASSERT_FALSE(refused.warnings().empty());
    EXPECT_NE(std::string(refused.what()).find(refused.warnings().front().message), std::string::npos);
  }
  EXPECT_EQ(testing::snapshot_dir(dir_ / "store"), before);
  EXPECT_FALSE(build(bad, false, false).warnings.empty());
  EXPECT_NE(testing::snapshot_dir(dir_ / "store"), before);
}

// A handler of the warnings is called before the write: its exception leaves the store as it was; without an
// exception the same warnings are written beside the store. The innermost scope's handler is the one called,
// once, and a build without warnings calls none.
TEST_F(DataWarningsTest, AHandlerBeforeTheWriteCanStopIt) {
  build(altered(""));
  const auto before = testing::snapshot_dir(dir_ / "store");
  const fs::path bad = altered("UPDATE factor_values SET value = 'n/a' WHERE factor = 'Close' AND rowid % 7 = 0");
  std::vector<std::string> outer_calls, inner_calls;
  const WarningsBeforeWrite outer([&](const std::vector<DataWarning>& w) { outer_calls.push_back(describe(w)); });
  {
    const WarningsBeforeWrite stopping([&](const std::vector<DataWarning>& w) {
      inner_calls.push_back(describe(w));
      throw std::runtime_error("stopped by the handler");
    });
    EXPECT_THROW(build(bad), std::runtime_error);
  }
  EXPECT_EQ(testing::snapshot_dir(dir_ / "store"), before);
  ASSERT_EQ(inner_calls.size(), 1u);
  EXPECT_TRUE(outer_calls.empty());
  const StoreBuild written = build(bad);
  EXPECT_EQ(outer_calls, std::vector<std::string>{describe(written.warnings)});
  EXPECT_EQ(inner_calls.front(), outer_calls.front());
  EXPECT_NE(testing::snapshot_dir(dir_ / "store"), before);
  build(altered(""));
  EXPECT_EQ(outer_calls.size(), 1u);
}

TEST_F(DataWarningsTest, ASupplementReportsTheRowsItDropped) {
  const fs::path db = altered(
      "INSERT INTO factor_values SELECT 'custom_member', order_book_id, date, 'yes' FROM factor_values "
      "WHERE factor = 'Close'");
  build(db);
  ScopedFactorService installed(std::make_shared<SqliteFactorService>(db));
  StoreSupplementOptions strict;
  strict.strict = true;
  EXPECT_THROW(supplement_store(dir_ / "store", {"custom_member"}, strict), DataWarningsError);
  EXPECT_FALSE(BinaryPreparedDataStore(dir_ / "store").load_metadata()["datasets"].contains("component__custom_member"));
}

}  // namespace
}  // namespace velmora::backtest
