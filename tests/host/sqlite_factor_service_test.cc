/*
 * Tests that SqliteFactorService reads factor and index rows from database files written by the
 * fixture helpers. The tests check row order, the kinds values are read as, name filters,
 * inclusive date bounds, and the refusal of files that are not factor databases. The last test
 * checks that reading date ranges on parallel connections gives the same table as one connection.
 * Each fixture test writes its databases into its own temporary directory.
 */
#include "velmora/sqlite_factor_service.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/sqlite_fixture.h"
#include "support/table_compare.h"
#include "support/temp_dir.h"
#include "velmora/errors.h"

namespace velmora {
namespace {

using testing::FactorRow;
using testing::IndexDailyRows;
using Row = std::vector<Cell>;
using Strings = std::vector<std::string>;

class SqliteFactorServiceTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::vector<FactorRow>& rows, const IndexDailyRows& index = {}) {
    // The counter is raised before use, so files are named factors1.db, factors2.db and so on. A
    // test that calls write twice gets two separate files.
    auto path = dir_ / ("factors" + std::to_string(++files_) + ".db");
    testing::write_factor_database(path, rows, index);
    return path;
  }

  // Returns the message of a thrown VelmoraError, or the sentinel text if the action finishes
  // without one. Exceptions of any other type pass through.
  std::string error_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const VelmoraError& e) {
      return e.what();
    }
    return "<no VelmoraError>";
  }

  testing::TempDir dir_;
  int files_ = 0;
};

// Each row holds a different stored kind: a REAL, an INTEGER, a numeric-looking TEXT, a
// non-numeric TEXT, a second row for an existing (id, date) pair, and NULL id and value.
std::vector<FactorRow> sample_rows() {
  return {
      {"Close", std::string("600000.XSHG"), std::string("2024-01-03"), 7.5},
      {"Close", std::string("000001.XSHE"), std::string("2024-01-02"), std::int64_t{10}},
      {"Open", std::string("000001.XSHE"), std::string("2024-01-02"), std::string("12.5")},
      {"Close", std::string("000001.XSHE"), std::string("2024-01-04"), std::string("n/a")},
      {"Close", std::string("000001.XSHE"), std::string("2024-01-02"), 11.0},  // later duplicate
      {"Close", Cell(), std::string("2024-01-05"), Cell()},
  };
}

// Close has five rows. Sorted by date and then by insertion, the 2024-01-02 pair comes first (10
// then 11), followed by 7.5, "n/a" and the NULL row on 2024-01-05.
TEST_F(SqliteFactorServiceTest, AnswersLongRowsInFactorDateInsertionOrderWithStoredKinds) {
  SqliteFactorService service(write(sample_rows()));
  auto answer = service.get_factors(std::string("Close"), std::nullopt, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->column_names(), (Strings{"order_book_id", "date", "factor", "value"}));
  ASSERT_EQ(answer->num_rows(), 5u);
  const Column& dates = answer->column("date");
  const Column& values = answer->column("value");
  EXPECT_EQ(dates.cell(0), Cell(std::string("2024-01-02")));
  // Of the two rows for 000001 on 2024-01-02, the one inserted later comes later.
  EXPECT_EQ(values.cell(0), Cell(10.0));  // an INTEGER beside REALs becomes a number
  EXPECT_EQ(values.cell(1), Cell(11.0));
  EXPECT_EQ(values.cell(2), Cell(7.5));
  EXPECT_EQ(values.cell(3), Cell(std::string("n/a")));  // TEXT stays text
  // The 2024-01-05 row stored NULL in both id and value, so both cells read as missing.
  EXPECT_TRUE(values.is_missing(4));
  EXPECT_TRUE(answer->column("order_book_id").is_missing(4));
}

TEST_F(SqliteFactorServiceTest, FiltersByNamesAndInclusiveBoundsInEitherForm) {
  SqliteFactorService service(write(sample_rows()));
  // The start bound is in the compact form and the end bound in the dashed form; both are
  // inclusive, so Close on 2024-01-04 and later is dropped. Close rows come before Open even
  // though the names were asked for in the other order.
  auto answer = service.get_factors(Strings{"Open", "Close"}, "20240102", "2024-01-03");
  ASSERT_TRUE(answer);
  Strings seen;
  for (std::size_t i = 0; i < answer->num_rows(); ++i) {
    seen.push_back(std::get<std::string>(answer->column("factor").cell(i)) + "@" +
                   std::get<std::string>(answer->column("date").cell(i)));
  }
  EXPECT_EQ(seen, (Strings{"Close@2024-01-02", "Close@2024-01-02", "Close@2024-01-03", "Open@2024-01-02"}));
  // Open stored "12.5" as TEXT, and it is answered as text, not converted to a number.
  EXPECT_EQ(answer->column("value").cell(3), Cell(std::string("12.5")));

  // A request that matches no row gives no answer rather than an empty table. That holds for an
  // unknown name, a start after every date, and an empty name list.
  EXPECT_FALSE(service.get_factors(std::string("Volume"), std::nullopt, std::nullopt));
  EXPECT_FALSE(service.get_factors(std::string("Close"), "2025-01-01", std::nullopt));
  EXPECT_FALSE(service.get_factors(Strings{}, std::nullopt, std::nullopt));
  try {
    service.get_factors(std::string("Close"), "2024/01/02", std::nullopt);
    ADD_FAILURE() << "accepted a slashed bound";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "date bound is neither YYYY-MM-DD nor YYYYMMDD: 2024/01/02");
  }
}

TEST_F(SqliteFactorServiceTest, AnswersEveryIndexDailyColumnForTheRequestedCodes) {
  IndexDailyRows index;
  // Every stored index column is answered, including those past close, whatever their names.
  index.columns = {"order_book_id", "date", "close", "returns", "change_rate"};
  index.rows = {Row{std::string("000300.XSHG"), std::string("2024-01-02"), 3500.0, 0.01, std::string("x")},
                Row{std::string("000905.XSHG"), std::string("2024-01-02"), 5000.0, Cell(), 0.5},
                Row{std::string("000300.XSHG"), std::string("2024-01-03"), std::int64_t{3600}, -0.02, 0.1},
                Row{std::string("000852.XSHG"), std::string("2024-01-03"), 6000.0, 0.03, 0.2}};
  SqliteFactorService service(write({}, index));
  // Only the two requested codes on 2024-01-02 fall in the range; the 000852 row is neither
  // requested nor in range.
  auto answer = service.get_index_daily({"000300.XSHG", "000905.XSHG"}, "20240101", "20240102");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->column_names(), (Strings{"order_book_id", "date", "close", "returns", "change_rate"}));
  ASSERT_EQ(answer->num_rows(), 2u);
  EXPECT_EQ(answer->column("order_book_id").cell(1), Cell(std::string("000905.XSHG")));
  EXPECT_TRUE(answer->column("returns").is_missing(1));
  // change_rate mixes the text "x" with reals, so its column takes the variant type.
  EXPECT_EQ(answer->column("change_rate").type(), ColumnType::variant);

  answer = service.get_index_daily({"000300.XSHG"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(answer);
  // The integer 3600 stored beside the real 3500 is read as the number 3600.0.
  EXPECT_EQ(answer->column("close").cell(1), Cell(3600.0));
  EXPECT_FALSE(service.get_index_daily({"399303.XSHE"}, std::nullopt, std::nullopt));
}

// Each refusal message names the path, and the missing file is not created by the attempt.
TEST_F(SqliteFactorServiceTest, RefusesFilesThatAreNotFactorDatabasesWithoutCreatingThem) {
  auto missing = dir_ / "absent.db";
  EXPECT_EQ(error_of([&] { SqliteFactorService service(missing); }),
            "factor database " + missing.string() + ": no such file");
  EXPECT_FALSE(std::filesystem::exists(missing));

  auto text_file = dir_ / "notes.db";
  testing::write_file(text_file, std::string(4096, 'x'));
  EXPECT_EQ(error_of([&] { SqliteFactorService service(text_file); }),
            "factor database " + text_file.string() + ": not a SQLite database");

  EXPECT_EQ(error_of([&] { SqliteFactorService service(dir_.path()); }),
            "factor database " + dir_.path().string() + ": is a directory, not a database file");

  // A missing index_daily table fails only index reads; factor reads from the same database still
  // answer.
  auto without_index = write(sample_rows());
  testing::execute_sql(without_index, "DROP TABLE index_daily");
  SqliteFactorService service(without_index);
  EXPECT_TRUE(service.get_factors(std::string("Close"), std::nullopt, std::nullopt));
  EXPECT_EQ(error_of([&] { service.get_index_daily({"000300.XSHG"}, std::nullopt, std::nullopt); }),
            "factor database " + without_index.string() + ": lacks the table index_daily");

  auto without_factors = write({});
  testing::execute_sql(without_factors, "DROP TABLE factor_values");
  SqliteFactorService bare(without_factors);
  EXPECT_EQ(error_of([&] { bare.get_factors(std::string("Close"), std::nullopt, std::nullopt); }),
            "factor database " + without_factors.string() + ": lacks the table factor_values");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

using testing::expect_same_table;

TEST(SqliteFactorServiceParallelRead, DateRangesOnParallelConnectionsGiveTheSingleConnectionAnswer) {
  testing::TempDir dir;
  std::vector<FactorRow> rows;
  // Ninety days of two factors: "Open" holds numbers and NULLs (its date ranges join into one column),
  // "Close" mixes stored kinds and has an oddly written date (its ranges cannot join: it is read in one
  // piece). "Volume" holds integers in its early ranges and reals in its late ones (its ranges join into one
  // column of reals, as one read makes it). Duplicate pairs, and range bounds that cut the first and last days.
  for (int d = 0; d < 90; ++d) {
    char date[16];
    // Months here have 28 days: d = 0 gives 2024-01-01, d = 28 gives 2024-02-01, and d = 89 gives
    // 2024-04-06.
    std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + d / 28, 1 + d % 28);
    for (int i = 0; i < 5; ++i) {
      std::string id = "00000" + std::to_string(i) + ".XSHE";
      // Instrument 1 stores integers, instrument 2 stores text every seventh day, instrument 3
      // stores NULL every eleventh day, and the others store the real d + i/10.
      Cell value = (i == 1) ? Cell(std::int64_t{d}) : (i == 2 && d % 7 == 0) ? Cell(std::string("n/a"))
                   : (i == 3 && d % 11 == 0) ? Cell() : Cell(d + i / 10.0);
      rows.push_back({"Close", id, std::string(date), value});
      rows.push_back({"Open", id, std::string(date), (i == 4 && d % 17 == 0) ? Cell() : Cell(1.0 + d)});
      rows.push_back({"Volume", id, std::string(date), d < 45 ? Cell(std::int64_t{100 * d + i}) : Cell(0.5 + d)});
    }
    // On every thirteenth day this adds a second Close row for an (id, date) pair that already has
    // one.
    if (d % 13 == 0) rows.push_back({"Close", std::string("000000.XSHE"), std::string(date), -1.0});
  }
  // A date written without zero padding.
  rows.push_back({"Close", std::string("000009.XSHE"), std::string("2024-2-5"), 3.0});
  testing::write_factor_database(dir / "f.db", rows);

  // The second argument is the thread count; the one-connection service gives the reference
  // answers.
  SqliteFactorService single(dir / "f.db", 1);
  for (std::size_t threads : {2u, 3u, 4u}) {
    SqliteFactorService parallel(dir / "f.db", threads);
    // The first range leaves out 2024-01-01 and the days after 2024-03-27. The second range, in
    // compact form, covers every row.
    for (auto [start, end] : {std::pair{"2024-01-02", "2024-03-27"}, {"20231201", "20250101"}}) {
      for (const char* factor : {"Open", "Close", "Volume"}) {
        auto expected = single.get_factors(std::string(factor), start, end);
        auto answer = parallel.get_factors(std::string(factor), start, end);
        ASSERT_TRUE(expected && answer);
        expect_same_table(*expected, *answer);
      }
    }
    // A range holding no rows gives no answer on parallel connections too.
    EXPECT_FALSE(parallel.get_factors(std::string("Close"), "2030-01-01", "2030-12-31").has_value());
  }
}

}  // namespace
}  // namespace velmora
