// The row layouts of a sample database: the same rows either way, stored day by day or factor by factor.

#include "velmora/sample_database.h"

#include <gtest/gtest.h>

#include <set>

#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/source_factors.h"

namespace velmora {
namespace {

using Rows = std::vector<std::vector<Cell>>;

std::string text_of(const Cell& cell) { return std::get<std::string>(cell); }

class SampleLayoutTest : public ::testing::Test {
 protected:
  SampleLayoutTest() {
    SampleOptions options;
    options.instruments = 40;
    options.days = 30;
    options.layout = RowLayout::by_date;
    by_date_summary_ = write_sample_database(by_date_, options);
    options.layout = RowLayout::by_factor;
    by_factor_summary_ = write_sample_database(by_factor_, options);
  }

  testing::TempDir dir_;
  std::filesystem::path by_date_ = dir_ / "by_date.db", by_factor_ = dir_ / "by_factor.db";
  SampleSummary by_date_summary_, by_factor_summary_;
};

TEST_F(SampleLayoutTest, BothLayoutsHoldTheSameRowsInTheSameOrderWithinEachFactor) {
  const std::string per_factor = "SELECT factor, order_book_id, date, value FROM factor_values ORDER BY factor, rowid";
  Rows by_date = testing::query_rows(by_date_, per_factor);
  ASSERT_EQ(by_date.size(), by_date_summary_.factor_rows);
  EXPECT_GT(by_date.size(), 40u * 30u);
  EXPECT_TRUE(by_date == testing::query_rows(by_factor_, per_factor));
  EXPECT_EQ(by_factor_summary_.factor_rows, by_date_summary_.factor_rows);
  EXPECT_EQ(by_factor_summary_.last_date, by_date_summary_.last_date);

  const std::string index = "SELECT * FROM index_daily ORDER BY rowid";
  EXPECT_TRUE(testing::query_rows(by_date_, index) == testing::query_rows(by_factor_, index));
  // Both are read through the (factor, date) index.
  const std::string declared = "SELECT name FROM sqlite_master WHERE type = 'index'";
  EXPECT_TRUE(testing::query_rows(by_factor_, declared) == testing::query_rows(by_date_, declared));
}

// Each benchmark has a close on every day, and each daily return is the move from the close before.
TEST_F(SampleLayoutTest, BenchmarkQuotesHaveACloseEveryDayAndTheirReturnsFollowTheCloses) {
  const Rows quotes = testing::query_rows(
      by_date_, "SELECT order_book_id, close, daily_return FROM index_daily ORDER BY order_book_id, date");
  ASSERT_EQ(quotes.size(), 3u * 30u);
  ASSERT_EQ(by_date_summary_.index_rows, quotes.size());
  for (std::size_t row = 1; row < quotes.size(); ++row) {
    ASSERT_TRUE(std::holds_alternative<double>(quotes[row][1])) << "row " << row;
    ASSERT_TRUE(std::holds_alternative<double>(quotes[row][2])) << "row " << row;
    if (quotes[row][0] != quotes[row - 1][0]) continue;
    const double previous = std::get<double>(quotes[row - 1][1]), close = std::get<double>(quotes[row][1]);
    EXPECT_NEAR(std::get<double>(quotes[row][2]), close / previous - 1.0, 1e-12) << "row " << row;
  }
}

TEST_F(SampleLayoutTest, ByFactorStoresOneFactorAfterAnotherInByteOrder) {
  Rows stored = testing::query_rows(by_factor_, "SELECT factor FROM factor_values ORDER BY rowid");
  std::set<std::string> factors;
  for (std::size_t row = 1; row < stored.size(); ++row)
    ASSERT_LE(text_of(stored[row - 1][0]), text_of(stored[row][0])) << "row " << row;
  for (const auto& row : stored) factors.insert(text_of(row[0]));
  EXPECT_GE(factors.size(), 10u);
}

TEST_F(SampleLayoutTest, ByDateStoresEveryFactorOfADayTogetherDayByDay) {
  Rows stored = testing::query_rows(by_date_, "SELECT factor, date FROM factor_values ORDER BY rowid");
  for (std::size_t row = 1; row < stored.size(); ++row)
    ASSERT_LE(text_of(stored[row - 1][1]), text_of(stored[row][1])) << "row " << row;
  std::set<std::string> first_rows;
  for (std::size_t row = 0; row < 20; ++row) {
    EXPECT_EQ(text_of(stored[row][1]), text_of(stored[0][1]));
    first_rows.insert(text_of(stored[row][0]));
  }
  EXPECT_GE(first_rows.size(), 3u);
}

// A sample database holds rows of every source factor and of no other factor, so that a factor added to
// the source table is one the sample writes (splits and dividends are rare: enough days for some of each).
TEST(SampleFactorsTest, ASampleWritesEverySourceFactorAndNoOther) {
  testing::TempDir dir;
  SampleOptions options;
  options.instruments = 60;
  options.days = 250;
  write_sample_database(dir / "sample.db", options);
  std::set<std::string> written;
  for (const auto& row : testing::query_rows(dir / "sample.db", "SELECT DISTINCT factor FROM factor_values"))
    written.insert(text_of(row[0]));
  std::set<std::string> table;
  for (const SourceFactor& factor : SOURCE_FACTORS) table.emplace(factor.name);
  EXPECT_EQ(written, table);
}

}  // namespace
}  // namespace velmora
