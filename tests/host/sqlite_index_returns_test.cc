// The embedded service answers daily returns from closes where index_daily stores a close and a NULL
// daily_return, on database files built by the test.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora {
namespace {

using testing::IndexDailyRows;
using Row = std::vector<Cell>;

// Wraps a string as a Cell holding text, so row literals can mix text cells with doubles and with
// Cell() for NULL.
Cell text(const std::string& s) { return s; }

// The day `i` of January 2024 as stored, "2024-01-dd".
std::string day(int i) {
  std::string text = "2024-01-";
  // Pads days below 10 with a zero: day(9) is "2024-01-09", while day(15) is "2024-01-15".
  if (i < 10) text += '0';
  return text + std::to_string(i);
}

// The daily_return cells the service answers, by row of its answer; NaN for a missing one.
std::vector<double> answered_returns(const std::optional<QueryTable>& answer) {
  std::vector<double> returns;
  // A missing answer yields no returns, so expect_returns then fails on its size check whenever
  // rows were expected.
  if (!answer) return returns;
  const Column& column = answer->column("daily_return");
  // The numeric values are read as a whole, but the value at a missing row is never used: NaN
  // stands in for it, so expect_returns can match it against an expected NaN.
  const std::vector<double>& values = *column.numeric();
  for (std::size_t row = 0; row < answer->num_rows(); ++row)
    returns.push_back(column.is_missing(row) ? std::nan("") : values[row]);
  return returns;
}

void expect_returns(const std::vector<double>& answered, const std::vector<double>& expected) {
  // Sizes are asserted first, so the loop never indexes past the end of the answered returns.
  ASSERT_EQ(answered.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // NaN never equals itself, so an expected NaN is checked with isnan; every other value must
    // match exactly, with no tolerance.
    if (std::isnan(expected[i])) EXPECT_TRUE(std::isnan(answered[i])) << "row " << i;
    else EXPECT_EQ(answered[i], expected[i]) << "row " << i;
  }
}

class SqliteIndexReturnsTest : public ::testing::Test {
 protected:
  SqliteFactorService& service_of(const IndexDailyRows& index) {
    // Each file is named by how many services exist so far (index0.db, index1.db, ...), so a test
    // that opens several services never rewrites a database that another one still reads.
    auto path = dir_ / ("index" + std::to_string(services_.size()) + ".db");
    testing::write_factor_database(path, {}, index);
    // The service stays in services_ until the fixture ends, so the returned reference stays valid
    // across later calls; the unique_ptr keeps its address fixed when the vector grows.
    return *services_.emplace_back(std::make_unique<SqliteFactorService>(path));
  }

  // Declared before services_, so by the reverse order of member destruction the services are
  // destroyed before dir_.
  testing::TempDir dir_;
  std::vector<std::unique_ptr<SqliteFactorService>> services_;
};

// Two indexes over 30 days, all returns NULL, stored newest first and interleaved, so that neither storage
// order nor the other index's rows may stand in for the previous close.
TEST_F(SqliteIndexReturnsTest, NullReturnsEqualTheReturnsOfConsecutiveClosesPerIndex) {
  const std::vector<std::string> codes = {"000300.XSHG", "000905.XSHG"};
  std::vector<std::vector<double>> closes(codes.size());
  IndexDailyRows index;
  for (int d = 30; d >= 1; --d) {
    for (std::size_t c = 0; c < codes.size(); ++c) {
      // Index c's close is 3000 + 1000·c plus a sine of amplitude 37.5 whose frequency differs by
      // index, so the two indexes' closes lie in disjoint ranges, about 2962–3038 and 3962–4038.
      const double close = 3000.0 + 1000.0 * static_cast<double>(c) + 37.5 * std::sin(d * (1.7 + static_cast<double>(c)));
      index.rows.push_back(Row{text(codes[c]), text(day(d)), close, Cell()});
    }
  }
  // The same closes again, in day order: closes[c][d - 1] is day d's close of index c.
  for (std::size_t c = 0; c < codes.size(); ++c)
    for (int d = 1; d <= 30; ++d)
      closes[c].push_back(3000.0 + 1000.0 * static_cast<double>(c) + 37.5 * std::sin(d * (1.7 + static_cast<double>(c))));
  SqliteFactorService& service = service_of(index);

  // The range starts on day 10: its first day's return needs day 9's close, which lies outside it.
  const std::optional<QueryTable> answer = service.get_index_daily(codes, "20240110", "20240120");
  ASSERT_TRUE(answer);
  // Days 10 to 20 inclusive are 11 days, for each of the two indexes: 22 rows.
  ASSERT_EQ(answer->num_rows(), 22u);
  const std::vector<double> answered = answered_returns(answer);
  for (std::size_t row = 0; row < answer->num_rows(); ++row) {
    const std::string code = std::get<std::string>(answer->column("order_book_id").cell(row));
    const std::string date = std::get<std::string>(answer->column("date").cell(row));
    const std::size_t c = code == codes[0] ? 0 : 1;
    // The day is the date's last two characters: "2024-01-10" gives 10, and its previous close
    // closes[c][8] is day 9's.
    const int d = std::stoi(date.substr(8));
    EXPECT_EQ(answered[row], closes[c][static_cast<std::size_t>(d - 1)] / closes[c][static_cast<std::size_t>(d - 2)] - 1.0)
        << code << " " << date;
  }
}

TEST_F(SqliteIndexReturnsTest, GivenReturnsStayAndOnlyNullOnesAreComputed) {
  // A default Cell, stored as NULL, stands for each return (and one close) that is absent from the
  // table.
  const Cell none;
  struct Case {
    const char* what;
    const char* bug;  // the fault the case catches
    std::vector<Row> rows;
    std::optional<std::string> start;
    std::vector<double> expected;  // by row of the answer (storage order within the range)
  };
  // In the gap case, day 2 has no earlier row, day 3 has no close, day 4's previous close is
  // missing and day 5's is zero, so all four are NaN; day 8's text close "55" over day 5's 50
  // gives 0.1.
  const std::string a = "000300.XSHG";
  // With given and NULL mixed, the stored 0.5 and -0.25 stay, though the closes would give 0.1 and
  // -0.1; with the latest earlier row, only day 15 is in range and its previous close is day 8's
  // 100, not day 1's 80, giving -0.1; with two rows of day 3, day 4 divides by the later row's
  // 120.
  const Case cases[] = {
      {"given and NULL mixed",
       "a given return replaced by the computed one",
       {Row{text(a), text(day(2)), 100.0, 0.5}, Row{text(a), text(day(3)), 110.0, none},
        Row{text(a), text(day(4)), 121.0, -0.25}, Row{text(a), text(day(5)), 108.9, none}},
       std::nullopt,
       {0.5, 110.0 / 100.0 - 1.0, -0.25, 108.9 / 121.0 - 1.0}},
      {"first day of the range reads the day before it",
       "the row before the range not read",
       {Row{text(a), text(day(2)), 100.0, none}, Row{text(a), text(day(3)), 104.0, none}},
       std::string("2024-01-03"),
       {104.0 / 100.0 - 1.0}},
      {"first day of the range, the latest earlier row days before it",
       "the earliest row before the range taken, or only the calendar day before looked at",
       {Row{text(a), text(day(8)), 100.0, none}, Row{text(a), text(day(1)), 80.0, none},
        Row{text(a), text(day(15)), 90.0, none}},
       std::string("20240112"),
       {90.0 / 100.0 - 1.0}},
      {"first stored day",
       "a return invented for a row without a previous close",
       {Row{text(a), text(day(2)), 100.0, none}, Row{text(a), text(day(3)), 150.0, none}},
       std::string("2024-01-01"),
       {std::nan(""), 0.5}},
      {"two rows of one date",
       "the earlier row of a date taken as the previous close",
       {Row{text(a), text(day(2)), 100.0, none}, Row{text(a), text(day(3)), 999.0, none},
        Row{text(a), text(day(3)), 120.0, none}, Row{text(a), text(day(4)), 132.0, none}},
       std::nullopt,
       {std::nan(""), 999.0 / 100.0 - 1.0, 120.0 / 100.0 - 1.0, 132.0 / 120.0 - 1.0}},
      {"a gap and a zero",
       "a missing or zero previous close divided by",
       {Row{text(a), text(day(2)), 100.0, none}, Row{text(a), text(day(3)), none, none},
        Row{text(a), text(day(4)), 0.0, none}, Row{text(a), text(day(5)), 50.0, none},
        Row{text(a), text(day(8)), text("55"), none}},
       std::nullopt,
       {std::nan(""), std::nan(""), std::nan(""), std::nan(""), 55.0 / 50.0 - 1.0}},
  };
  for (const Case& c : cases) {
    // Names the case and the fault it catches on any failure inside the loop.
    SCOPED_TRACE(std::string(c.what) + " (catches: " + c.bug + ")");
    IndexDailyRows index;
    index.rows = c.rows;
    // Each case gets a fresh database file, numbered by service_of.
    SqliteFactorService& service = service_of(index);
    // One index and no end date; a case without a start reads from the first stored row.
    expect_returns(answered_returns(service.get_index_daily({a}, c.start, std::nullopt)), c.expected);
  }
}

TEST_F(SqliteIndexReturnsTest, ATableWithoutACloseOrWithoutNullsIsAnsweredAsStored) {
  IndexDailyRows without_close;
  // Without a close column, daily_return is answered as stored, and its NULL stays missing because
  // there is no close to compute it from.
  without_close.columns = {"order_book_id", "date", "daily_return"};
  without_close.rows = {Row{text("000300.XSHG"), text(day(2)), Cell()}, Row{text("000300.XSHG"), text(day(3)), 0.01}};
  const std::optional<QueryTable> answer = service_of(without_close).get_index_daily({"000300.XSHG"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->column("daily_return").is_missing(0));
  EXPECT_EQ(answer->column("daily_return").cell(1), Cell(0.01));

  IndexDailyRows stored_text;  // a given return keeps its stored kind
  stored_text.rows = {Row{text("000300.XSHG"), text(day(2)), 100.0, text("0.5")},
                      Row{text("000300.XSHG"), text(day(3)), 110.0, Cell()}};
  const std::optional<QueryTable> mixed = service_of(stored_text).get_index_daily({"000300.XSHG"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(mixed);
  // The given text "0.5" comes back as text, while the NULL on the next row is computed as the
  // number 110 / 100 - 1.
  EXPECT_EQ(mixed->column("daily_return").cell(0), Cell(std::string("0.5")));
  EXPECT_EQ(mixed->column("daily_return").cell(1), Cell(110.0 / 100.0 - 1.0));
}

}  // namespace
}  // namespace velmora
