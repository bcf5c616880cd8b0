// The rows an existing database held of one (factor, date), found by instrument: a key stored more than once
// counted, ids that differ in their last character or length told apart, and the object reused for the next
// pair without a row of the one before.

#include "import/stored_pair.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::backtest::import {
namespace {

TEST(StoredPair, EachIdIsFoundWithItsRowAndCopiesAndOtherIdsAreNot) {
  StoredPair pair;
  pair.add("B", 1, 1.5);
  pair.add("A", 2, std::nullopt);
  pair.add("AB", 3, 2.0);
  pair.add("B", 4, 3.0);
  pair.add("", 5, 4.0);
  pair.seal();
  EXPECT_EQ(pair.size(), 4u);
  struct Case {
    std::string id;
    std::int64_t rowid;  // 0: not found
    std::size_t copies;
  };
  const Case cases[] = {{"A", 2, 1}, {"AB", 3, 1}, {"B", 4, 2}, {"", 5, 1}, {"C", 0, 0}, {"AA", 0, 0}, {"B ", 0, 0}};
  for (const Case& c : cases) {
    const StoredPair::Row* row = pair.find(c.id);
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
  EXPECT_FALSE(pair.find("A")->value);
  EXPECT_EQ(pair.find("AB")->value, 2.0);
}

TEST(StoredPair, ClearedItHoldsTheNextPairOnly) {
  StoredPair pair;
  pair.seal();
  EXPECT_EQ(pair.find(""), nullptr);  // a pair the database held no row of
  pair.add("A", 1, 1.0);
  pair.add("B", 2, 2.0);
  pair.seal();
  pair.clear();
  EXPECT_EQ(pair.size(), 0u);
  pair.add("B", 7, 9.0);
  pair.seal();
  EXPECT_EQ(pair.find("A"), nullptr);
  ASSERT_NE(pair.find("B"), nullptr);
  EXPECT_EQ(pair.find("B")->rowid, 7);
  EXPECT_EQ(pair.find("B")->copies, 1u);
  EXPECT_EQ(pair.find("B")->value, 9.0);
}

}  // namespace
}  // namespace velmora::backtest::import
