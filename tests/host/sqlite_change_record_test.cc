// The SQLite service's change record and membership intervals on real database files, written by raw SQL as
// any program would: the schema's triggers record every writer.

#include <gtest/gtest.h>

#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/errors.h"
#include "velmora/factor_database_schema.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora {
namespace {

using testing::execute_sql;

const std::string MEMBERS = "rq_index_components_new_000300.XSHG";

class ChangeRecordTest : public ::testing::Test {
 protected:
  ChangeRecordTest() : db_(dir_ / "f.db") {
    execute_sql(db_, std::string(factor_database::TABLES) + factor_database::SERVICE_INDEX + ";" +
                         factor_database::CHANGE_RECORD + factor_database::FACTOR_TRIGGERS,
                true);
    execute_sql(db_, "INSERT INTO factor_values VALUES ('Close', 'A', '2024-01-02', 1), ('Close', 'A', '2024-01-03', 2),"
                     "('Close', 'B', '2024-01-04', 3), ('Close', 'A', '2024-01-05', 4)");
  }

  // The changes since `since` over the range, as "first|factors|indexes|days".
  std::string changes(SqliteFactorService& service, const std::optional<ChangeMark>& since,
                      const std::string& start = "2024-01-03", const std::string& end = "2024-01-04") {
    const RecordedChanges c = service.changes_between(since, *service.change_mark(), start, end);
    return c.first_date.value_or("-") + "|" + std::to_string(c.factors) + "|" + std::to_string(c.indexes) + "|" +
           std::to_string(c.days);
  }

  // The (instrument, date) pairs the service answers for the membership factor.
  std::vector<std::string> members(SqliteFactorService& service, std::optional<std::string> start = std::nullopt) {
    std::vector<std::string> out;
    auto answer = service.get_factors(std::vector<std::string>{"Close", MEMBERS}, start, std::nullopt);
    if (!answer) return out;
    for (std::size_t row = 0; row < answer->num_rows(); ++row)
      if (std::get<std::string>(answer->column("factor").cell(row)) == MEMBERS)
        out.push_back(std::get<std::string>(answer->column("order_book_id").cell(row)) + "@" +
                      std::get<std::string>(answer->column("date").cell(row)));
    return out;
  }

  testing::TempDir dir_;
  std::filesystem::path db_;
};

TEST_F(ChangeRecordTest, EveryKindOfWriteIsRecordedWithinTheRangeAsked) {
  SqliteFactorService service(db_);
  const ChangeMark built = *service.change_mark();
  EXPECT_EQ(changes(service, built), "-|0|0|0");
  struct Case {
    std::string write;
    const char* expected;  // since `built`, over [2024-01-03, 2024-01-04]
  } cases[] = {
      {"UPDATE factor_values SET value = 5 WHERE date = '2024-01-04'", "2024-01-04|1|0|1"},
      {"DELETE FROM factor_values WHERE date = '2024-01-03'", "2024-01-03|1|0|2"},
      // Before the range a factor row changes nothing stored; after it, it is a new day.
      {"INSERT INTO factor_values VALUES ('Open', 'A', '2024-01-01', 1), ('Open', 'A', '2024-01-09', 1)",
       "2024-01-03|1|0|2"},
      // An index quote before the range bounds the first return in it: counted from the start.
      {"INSERT INTO index_daily VALUES ('000300.XSHG', '2024-01-02', 10, NULL)", "2024-01-03|1|1|2"},
      // An interval starting before the range covers its start.
      {"INSERT INTO member_intervals VALUES ('" + MEMBERS + "', 'A', '2023-12-01', NULL)", "2024-01-03|2|1|2"},
  };
  for (const Case& c : cases) {
    execute_sql(db_, c.write);
    EXPECT_EQ(changes(service, built), c.expected) << c.write;
  }
  // Another database's mark, or none: every recorded change.
  EXPECT_EQ(changes(service, ChangeMark{"elsewhere", built.change}), changes(service, std::nullopt));
  EXPECT_EQ(changes(service, std::nullopt), "2024-01-03|2|1|2");
  EXPECT_EQ(changes(service, service.change_mark()), "-|0|0|0");
}

TEST_F(ChangeRecordTest, AChangedIntervalEndIsRecordedFromTheEarlierEnd) {
  execute_sql(db_, "INSERT INTO member_intervals VALUES ('" + MEMBERS + "', 'A', '2024-01-02', NULL)");
  SqliteFactorService service(db_);
  const ChangeMark mark = *service.change_mark();
  execute_sql(db_, "UPDATE member_intervals SET end = '2024-01-04'");
  EXPECT_EQ(changes(service, mark, "2024-01-02", "2024-01-05"), "2024-01-04|1|0|1");
  const ChangeMark closed = *service.change_mark();
  execute_sql(db_, "UPDATE member_intervals SET end = '2024-01-03'");
  EXPECT_EQ(changes(service, closed, "2024-01-02", "2024-01-05"), "2024-01-03|1|0|1");
}

TEST_F(ChangeRecordTest, IntervalsAreExpandedOverTheTradingDaysHeldAtReadTime) {
  execute_sql(db_, "INSERT INTO member_intervals VALUES ('" + MEMBERS + "', 'A', '2024-01-03', NULL), ('" + MEMBERS +
                       "', 'B', '2024-01-02', '2024-01-03'), ('" + MEMBERS + "', 'C', '2024-01-04', '')");
  // A daily row beside the intervals comes first on its date.
  execute_sql(db_, "INSERT INTO factor_values VALUES ('" + MEMBERS + "', 'D', '2024-01-04', 1)");
  SqliteFactorService service(db_);
  EXPECT_EQ(members(service), (std::vector<std::string>{"B@2024-01-02", "A@2024-01-03", "B@2024-01-03",
                                                        "D@2024-01-04", "A@2024-01-04", "C@2024-01-04",
                                                        "A@2024-01-05", "C@2024-01-05"}));
  EXPECT_EQ(members(service, "2024-01-05"), (std::vector<std::string>{"A@2024-01-05", "C@2024-01-05"}));
  // A day that gets prices later is covered by the open intervals.
  execute_sql(db_, "INSERT INTO factor_values VALUES ('Close', 'A', '2024-01-08', 5)");
  EXPECT_EQ(members(service, "2024-01-06"), (std::vector<std::string>{"A@2024-01-08", "C@2024-01-08"}));
  // By factor, and read ahead: the same expansion.
  std::vector<std::string> pieces;
  service.read_ahead({"Close", MEMBERS}, std::string("2024-01-06"), std::nullopt);
  auto single = service.get_factors(MEMBERS, std::string("2024-01-06"), std::nullopt);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->num_rows(), 2u);
  service.get_factors_by_factor({MEMBERS, "Close"}, std::string("2024-01-08"), std::string("2024-01-08"),
                                [&](QueryTable piece) {
                                  pieces.push_back(std::get<std::string>(piece.column("factor").cell(0)) + ":" +
                                                   std::to_string(piece.num_rows()));
                                });
  EXPECT_EQ(pieces, (std::vector<std::string>{"Close:1", MEMBERS + ":2"}));
}

TEST_F(ChangeRecordTest, ADatabaseWithoutARecordSaysSo) {
  const auto old = dir_ / "old.db";
  testing::write_factor_database(old, {{"Close", std::string("A"), std::string("2024-01-02"), 1.0}});
  SqliteFactorService service(old);
  EXPECT_FALSE(service.change_mark());
  EXPECT_TRUE(service.is_factor_database());
  EXPECT_FALSE(service.changes_between(std::nullopt, ChangeMark{"x", 9}, "2024-01-01", "2024-12-31").first_date);
}

}  // namespace
}  // namespace velmora
