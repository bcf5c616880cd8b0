// New rows held and handed back in the service index's order: factors by their text whatever order they came
// in, dates in calendar order (the first and last representable ones intact), instruments in the order first
// held, the held rowids given out again in that order; rows that cannot join the held ones refused.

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
  FactorRow row(std::int64_t rowid, std::string_view factor, std::string_view id, std::string_view date,
                double value) {
    FactorRow out{rowid, names.emplace_back(factor), names.emplace_back(id), {}, value};
    date.copy(out.date, sizeof out.date);
    return out;
  }
};

std::string text(const FactorRow& row) {
  return std::to_string(row.rowid) + "|" + std::string(row.factor) + "|" + std::string(row.id) + "|" +
         std::string(row.date, sizeof row.date) + "|" + std::to_string(row.value);
}

std::vector<std::string> released(IndexOrderRows& held, std::vector<std::size_t>* pieces = nullptr) {
  std::vector<std::string> out;
  held.release([&](std::span<const FactorRow> rows) {
    if (pieces) pieces->push_back(rows.size());
    for (const FactorRow& row : rows) out.push_back(text(row));
  });
  return out;
}

TEST(IndexOrderRows, RowsComeBackInIndexOrderWithTheirRowidsGivenOutAgain) {
  Rows rows;
  IndexOrderRows held;
  // A bars file's order: instrument after instrument, each with its days and two factors; the factor seen
  // first ("tick") sorts after the other ("Close": upper case first), an instrument seen first ("Z") keeps
  // its place before the one seen later ("A").
  std::int64_t rowid = 41;
  for (const char* id : {"Z.XSHE", "A.XSHG"})
    for (const char* date : {"2024-01-03", "2023-12-29"})
      for (const char* factor : {"tick", "Close"}) {
        ASSERT_TRUE(held.hold(rows.row(rowid, factor, id, date, static_cast<double>(rowid))));
        ++rowid;
      }
  EXPECT_EQ(released(held), (std::vector<std::string>{
                                "41|Close|Z.XSHE|2023-12-29|44.000000", "42|Close|A.XSHG|2023-12-29|48.000000",
                                "43|Close|Z.XSHE|2024-01-03|42.000000", "44|Close|A.XSHG|2024-01-03|46.000000",
                                "45|tick|Z.XSHE|2023-12-29|43.000000", "46|tick|A.XSHG|2023-12-29|47.000000",
                                "47|tick|Z.XSHE|2024-01-03|41.000000", "48|tick|A.XSHG|2024-01-03|45.000000"}));
  EXPECT_TRUE(held.empty());
  // Released, it starts afresh: any rowid, names numbered anew.
  ASSERT_TRUE(held.hold(rows.row(7, "Open", "A.XSHG", "2024-02-29", 1.5)));
  EXPECT_EQ(released(held), std::vector<std::string>{"7|Open|A.XSHG|2024-02-29|1.500000"});
}

TEST(IndexOrderRows, DatesAtTheEndsOfTheirRangeComeBackAsTheyWere) {
  Rows rows;
  IndexOrderRows held;
  std::int64_t rowid = 1;
  for (const char* date : {"9999-12-31", "0000-01-01", "1999-12-31", "2000-01-01", "2000-10-09", "2000-09-10"})
    ASSERT_TRUE(held.hold(rows.row(rowid++, "Close", "A", date, 0)));
  std::vector<std::string> dates;
  for (const std::string& row : released(held)) dates.push_back(row.substr(10, 10));
  EXPECT_EQ(dates, (std::vector<std::string>{"0000-01-01", "1999-12-31", "2000-01-01", "2000-09-10", "2000-10-09",
                                             "9999-12-31"}));
}

// What the held rows cannot take is refused and leaves them as they were; an empty object refuses a date
// only.
TEST(IndexOrderRows, RowsThatCannotJoinAreRefused) {
  const struct {
    const char* what;
    std::int64_t rowid;
    const char* date;
  } cases[] = {
      {"a rowid that skips one", 12, "2024-01-02"},
      {"a rowid already held", 10, "2024-01-02"},
      {"slashes", 11, "2024/01/02"},
      {"a letter", 11, "2024-0a-02"},
      {"month 13", 11, "2024-13-02"},
      {"day 32", 11, "2024-01-32"},
  };
  for (const auto& c : cases) {
    Rows rows;
    IndexOrderRows held;
    ASSERT_TRUE(held.hold(rows.row(10, "Close", "A", "2024-01-02", 1)));
    EXPECT_FALSE(held.hold(rows.row(c.rowid, "Close", "B", c.date, 2))) << c.what;
    EXPECT_EQ(released(held), std::vector<std::string>{"10|Close|A|2024-01-02|1.000000"}) << c.what;
    const bool date_is_good = std::string_view(c.date) == "2024-01-02";
    EXPECT_EQ(held.hold(rows.row(c.rowid, "Close", "B", c.date, 2)), date_is_good) << c.what;
  }
}

TEST(IndexOrderRows, FullAtItsBoundAndReleasedInPiecesInOrder) {
  Rows rows;
  IndexOrderRows two(2);
  ASSERT_TRUE(two.hold(rows.row(1, "Close", "A", "2024-01-02", 1)));
  EXPECT_FALSE(two.full());
  ASSERT_TRUE(two.hold(rows.row(2, "Close", "B", "2024-01-02", 1)));
  EXPECT_TRUE(two.full());
  released(two);
  EXPECT_FALSE(two.full());

  // More rows than one piece: every row once, rowids one after the other across pieces.
  IndexOrderRows many;
  const std::int64_t count = 10000;
  for (std::int64_t rowid = 0; rowid < count; ++rowid)
    ASSERT_TRUE(many.hold(rows.row(rowid, rowid % 2 ? "Open" : "Close",
                                   std::string("I").append(std::to_string(rowid / 2)), "2024-01-02",
                                   static_cast<double>(rowid))));
  std::vector<std::size_t> pieces;
  const std::vector<std::string> out = released(many, &pieces);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(count));
  EXPECT_GT(pieces.size(), 1u);
  EXPECT_EQ(out.front(), "0|Close|I0|2024-01-02|0.000000");
  EXPECT_EQ(out[count / 2 - 1], "4999|Close|I4999|2024-01-02|9998.000000");
  EXPECT_EQ(out[count / 2], "5000|Open|I0|2024-01-02|1.000000");
  EXPECT_EQ(out.back(), "9999|Open|I4999|2024-01-02|9999.000000");
}

}  // namespace
}  // namespace velmora::backtest::import
