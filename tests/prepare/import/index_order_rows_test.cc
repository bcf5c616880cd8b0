// Rows held and handed back in the service index's order, one (factor, date) at a time: factors by their text
// whatever order they came in, dates in calendar order (the first and last representable ones intact),
// instruments in the order first held; rows that cannot join the held ones refused.

#include "import/index_order_rows.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace velmora::backtest::import {
namespace {

// Rows with their names kept where they are, as the import keeps them.
struct Rows {
  std::deque<std::string> names;
  FactorRow row(std::string_view factor, std::string_view id, std::string_view date, double value) {
    FactorRow out{99, names.emplace_back(factor), names.emplace_back(id), {}, value};
    date.copy(out.date, sizeof out.date);
    return out;
  }
};

std::string text(const FactorRow& row) {
  return std::to_string(row.rowid) + "|" + std::string(row.factor) + "|" + std::string(row.id) + "|" +
         std::string(row.date, sizeof row.date) + "|" + std::to_string(row.value);
}

std::vector<std::string> released(IndexOrderRows& held, std::vector<std::size_t>* pairs = nullptr) {
  std::vector<std::string> out;
  held.release([&](std::span<const FactorRow> rows) {
    if (pairs) pairs->push_back(rows.size());
    for (const FactorRow& row : rows) out.push_back(text(row));
  });
  return out;
}

TEST(IndexOrderRows, RowsComeBackInIndexOrderOnePairAtATime) {
  Rows rows;
  IndexOrderRows held;
  // A bars file's order: instrument after instrument, each with its days and two factors; the factor seen
  // first ("tick") sorts after the other ("Close": upper case first), an instrument seen first ("Z") keeps
  // its place before the one seen later ("A").
  double value = 41;
  for (const char* id : {"Z.XSHE", "A.XSHG"})
    for (const char* date : {"2024-01-03", "2023-12-29"})
      for (const char* factor : {"tick", "Close"}) ASSERT_TRUE(held.hold(rows.row(factor, id, date, value++)));
  std::vector<std::size_t> pairs;
  EXPECT_EQ(released(held, &pairs), (std::vector<std::string>{
                                        "0|Close|Z.XSHE|2023-12-29|44.000000", "0|Close|A.XSHG|2023-12-29|48.000000",
                                        "0|Close|Z.XSHE|2024-01-03|42.000000", "0|Close|A.XSHG|2024-01-03|46.000000",
                                        "0|tick|Z.XSHE|2023-12-29|43.000000", "0|tick|A.XSHG|2023-12-29|47.000000",
                                        "0|tick|Z.XSHE|2024-01-03|41.000000", "0|tick|A.XSHG|2024-01-03|45.000000"}));
  EXPECT_EQ(pairs, (std::vector<std::size_t>{2, 2, 2, 2}));
  EXPECT_TRUE(held.empty());
  // Released, it starts afresh: names numbered anew.
  ASSERT_TRUE(held.hold(rows.row("Open", "A.XSHG", "2024-02-29", 1.5)));
  EXPECT_EQ(released(held), std::vector<std::string>{"0|Open|A.XSHG|2024-02-29|1.500000"});
}

TEST(IndexOrderRows, DatesAtTheEndsOfTheirRangeComeBackAsTheyWere) {
  Rows rows;
  IndexOrderRows held;
  for (const char* date : {"9999-12-31", "0000-01-01", "1999-12-31", "2000-01-01", "2000-10-09", "2000-09-10"})
    ASSERT_TRUE(held.hold(rows.row("Close", "A", date, 0)));
  std::vector<std::string> dates;
  std::vector<std::size_t> pairs;
  for (const std::string& row : released(held, &pairs)) dates.push_back(row.substr(10, 10));
  EXPECT_EQ(dates, (std::vector<std::string>{"0000-01-01", "1999-12-31", "2000-01-01", "2000-09-10", "2000-10-09",
                                             "9999-12-31"}));
  EXPECT_EQ(pairs.size(), 6u);
}

// What the held rows cannot take is refused and leaves them as they were; an empty object refuses a date
// only.
TEST(IndexOrderRows, RowsThatCannotJoinAreRefused) {
  const struct {
    const char* what;
    const char* date;
  } cases[] = {
      {"slashes", "2024/01/02"}, {"a letter", "2024-0a-02"}, {"month 13", "2024-13-02"}, {"day 32", "2024-01-32"}};
  for (const auto& c : cases) {
    Rows rows;
    IndexOrderRows held;
    ASSERT_TRUE(held.hold(rows.row("Close", "A", "2024-01-02", 1)));
    EXPECT_FALSE(held.hold(rows.row("Close", "B", c.date, 2))) << c.what;
    EXPECT_EQ(released(held), std::vector<std::string>{"0|Close|A|2024-01-02|1.000000"}) << c.what;
    EXPECT_FALSE(held.hold(rows.row("Close", "B", c.date, 2))) << c.what;
  }
  // The factors' numbers run out at 2^14: the next factor is refused until the rows are released.
  Rows rows;
  IndexOrderRows held;
  for (int factor = 0; factor < (1 << 14); ++factor)
    ASSERT_TRUE(held.hold(rows.row(std::string("f").append(std::to_string(factor)), "A", "2024-01-02", 1)));
  EXPECT_TRUE(held.hold(rows.row("f0", "B", "2024-01-02", 1)));
  EXPECT_FALSE(held.hold(rows.row("g", "A", "2024-01-02", 1)));
  EXPECT_EQ(released(held).size(), (1u << 14) + 1);
  EXPECT_TRUE(held.hold(rows.row("g", "A", "2024-01-02", 1)));
}

TEST(IndexOrderRows, FullAtItsBoundAndEachPairReleasedWhole) {
  Rows rows;
  IndexOrderRows two(2);
  ASSERT_TRUE(two.hold(rows.row("Close", "A", "2024-01-02", 1)));
  EXPECT_FALSE(two.full());
  ASSERT_TRUE(two.hold(rows.row("Close", "B", "2024-01-02", 1)));
  EXPECT_TRUE(two.full());
  released(two);
  EXPECT_FALSE(two.full());

  // Pairs of thousands of rows come whole, in one call each.
  IndexOrderRows many;
  const int count = 10000;
  for (int row = 0; row < count; ++row)
    ASSERT_TRUE(many.hold(rows.row(row % 2 ? "Open" : "Close", std::string("I").append(std::to_string(row / 2)),
                                   "2024-01-02", static_cast<double>(row))));
  std::vector<std::size_t> pairs;
  const std::vector<std::string> out = released(many, &pairs);
  EXPECT_EQ(pairs, (std::vector<std::size_t>{count / 2, count / 2}));
  ASSERT_EQ(out.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(out.front(), "0|Close|I0|2024-01-02|0.000000");
  EXPECT_EQ(out[count / 2 - 1], "0|Close|I4999|2024-01-02|9998.000000");
  EXPECT_EQ(out[count / 2], "0|Open|I0|2024-01-02|1.000000");
  EXPECT_EQ(out.back(), "0|Open|I4999|2024-01-02|9999.000000");
}

}  // namespace
}  // namespace velmora::backtest::import
