// The rows of an existing database held in memory by (factor, date): each pair read once, a key stored more
// than once counted, ids that differ in their last character or length told apart, and memory bounded by
// letting the oldest pairs go.

#include "import/stored_pairs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::backtest::import {
namespace {

struct StoredRow {
  std::string factor, date, id;
  std::int64_t rowid;
  std::optional<double> value;
};

// A reader over a table of rows, counting the pairs it was asked for.
struct Table {
  std::vector<StoredRow> rows;
  std::vector<std::string> read;
  StoredPairs::Reader reader() {
    return [this](std::string_view factor, std::string_view date, StoredPair& pair) {
      read.push_back(std::string(factor) + "@" + std::string(date));
      for (const StoredRow& row : rows)
        if (row.factor == factor && row.date == date) pair.add(row.id, row.rowid, row.value);
    };
  }
};

TEST(StoredPairs, EachIdIsFoundWithItsRowAndCopiesAndOtherIdsAreNot) {
  Table table{{{"Close", "2024-01-02", "B", 1, 1.5},
               {"Close", "2024-01-02", "A", 2, std::nullopt},
               {"Close", "2024-01-02", "AB", 3, 2.0},
               {"Close", "2024-01-02", "B", 4, 3.0},
               {"Close", "2024-01-02", "", 5, 4.0},
               {"Open", "2024-01-02", "C", 6, 5.0}},
              {}};
  StoredPairs pairs;
  const auto reader = table.reader();
  const StoredPairs::Lookup close = pairs.find("Close", "2024-01-02", reader);
  ASSERT_NE(close.pair, nullptr);
  EXPECT_FALSE(close.let_go);
  struct Case {
    std::string id;
    std::int64_t rowid;  // 0: not found
    std::size_t copies;
  };
  const Case cases[] = {{"A", 2, 1}, {"AB", 3, 1}, {"B", 4, 2}, {"", 5, 1}, {"C", 0, 0}, {"AA", 0, 0}, {"B ", 0, 0}};
  for (const Case& c : cases) {
    const StoredPair::Row* row = close.pair->find(c.id);
    if (c.rowid == 0) {
      EXPECT_EQ(row, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(row, nullptr) << c.id;
    EXPECT_EQ(row->copies, c.copies) << c.id;
    if (c.copies == 1) {
      EXPECT_EQ(row->rowid, c.rowid) << c.id;
    }
  }
  EXPECT_FALSE(close.pair->find("A")->value);
  EXPECT_EQ(close.pair->find("AB")->value, 2.0);
}

TEST(StoredPairs, APairIsReadOnceAndAPairWithoutRowsIsNoneAndNotLetGo) {
  Table table{{{"Close", "2024-01-02", "A", 1, 1.0}}, {}};
  StoredPairs pairs;
  const auto reader = table.reader();
  for (int round = 0; round < 2; ++round) {
    EXPECT_NE(pairs.find("Close", "2024-01-02", reader).pair, nullptr);
    const StoredPairs::Lookup none = pairs.find("Close", "2024-01-03", reader);
    EXPECT_EQ(none.pair, nullptr);
    EXPECT_FALSE(none.let_go);
  }
  // The factor and date are one key: "Clo" + "se..." is another pair than "Close" + "...".
  EXPECT_EQ(pairs.find("Clos", "e2024-01-02", reader).pair, nullptr);
  EXPECT_EQ(table.read, (std::vector<std::string>{"Close@2024-01-02", "Close@2024-01-03", "Clos@e2024-01-02"}));
}

TEST(StoredPairs, PastTheBoundTheOldestPairsAreLetGoAndSaySo) {
  Table table;
  for (const char* date : {"2024-01-02", "2024-01-03", "2024-01-04"})
    for (const char* id : {"A", "B"}) table.rows.push_back({"Close", date, id, 1, 1.0});
  StoredPairs pairs(4);  // two pairs of two rows
  const auto reader = table.reader();
  ASSERT_NE(pairs.find("Close", "2024-01-02", reader).pair, nullptr);
  ASSERT_NE(pairs.find("Close", "2024-01-03", reader).pair, nullptr);
  const StoredPair* third = pairs.find("Close", "2024-01-04", reader).pair;
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third->find("B"), nullptr);
  const StoredPairs::Lookup first = pairs.find("Close", "2024-01-02", reader);
  EXPECT_EQ(first.pair, nullptr);
  EXPECT_TRUE(first.let_go);
  const StoredPairs::Lookup second = pairs.find("Close", "2024-01-03", reader);
  EXPECT_NE(second.pair, nullptr);
  EXPECT_FALSE(second.let_go);
  EXPECT_EQ(table.read.size(), 3u);  // a pair let go is not read again

  // A pair larger than the bound on its own is held while it is the newest.
  StoredPairs small(1);
  EXPECT_NE(small.find("Close", "2024-01-02", reader).pair, nullptr);
  EXPECT_NE(small.find("Close", "2024-01-02", reader).pair, nullptr);
  EXPECT_TRUE(small.find("Close", "2024-01-03", reader).pair != nullptr);
  EXPECT_TRUE(small.find("Close", "2024-01-02", reader).let_go);
}

}  // namespace
}  // namespace velmora::backtest::import
