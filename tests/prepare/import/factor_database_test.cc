// An import into an existing database holding fewer rows than it puts: the rows held are matched against the
// stored ones on the writer's thread while later rows come in, a repeat and a conflict of a key matched
// earlier are told from new keys, and what was added and replaced is counted once every row is matched.

#include "import/factor_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"

namespace velmora::backtest::import {
namespace {

using testing::query_texts;
using testing::TempDir;

TEST(FactorDatabase, RowsBeyondTheHeldBoundAreMatchedAsTheyComeAndCountedAtTheEnd) {
  TempDir dir;
  const auto path = dir / "f.db";
  double earlier = 0;
  {
    FactorDatabase first(path);
    for (const char* id : {"A", "B", "C"})
      for (const char* date : {"2024-01-02", "2024-01-03", "2024-01-04"})
        for (const char* factor : {"Close", "Open"})
          ASSERT_EQ(first.put_factor(factor, id, date, 1, earlier), PutOutcome::added);
    first.finish(true);
  }
  FactorDatabase again(path, 4);
  for (const char* id : {"C", "A", "D"}) {
    for (const char* date : {"2024-01-05", "2024-01-04", "2024-01-03", "2024-01-02"})
      for (const char* factor : {"Open", "Close"})
        ASSERT_EQ(again.put_factor(factor, id, date, 2, earlier), PutOutcome::matched_later) << id << date << factor;
    if (std::string_view(id) == "A") {
      // C's and A's rows were handed to the writer's thread and matched there, four at a time.
      EXPECT_EQ(again.put_factor("Close", "C", "2024-01-02", 2, earlier), PutOutcome::repeated);
      EXPECT_EQ(again.put_factor("Open", "A", "2024-01-03", 3, earlier), PutOutcome::conflict);
      EXPECT_EQ(earlier, 2);
    }
  }
  const FactorDatabase::Settled settled = again.settle();
  EXPECT_EQ(settled.replaced, 12u);  // C's and A's stored days
  EXPECT_EQ(settled.added, 12u);     // their new day, and D's days
  again.finish(true);

  std::vector<std::string> expected;
  for (const char* factor : {"Close", "Open"})
    for (const char* id : {"A", "B", "C", "D"})
      for (const char* date : {"2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"}) {
        const bool b = std::string_view(id) == "B";
        if (b && std::string_view(date) == "2024-01-05") continue;
        expected.push_back(std::string(factor) + "|" + id + "|" + date + "|" + (b ? "1.0" : "2.0"));
      }
  EXPECT_EQ(query_texts(path, "SELECT factor || '|' || order_book_id || '|' || date || '|' || quote(value) "
                              "FROM factor_values ORDER BY 1"),
            expected);
}

}  // namespace
}  // namespace velmora::backtest::import
