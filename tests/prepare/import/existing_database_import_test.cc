// An import into a database that holds rows already: replaced rows found among the stored ones, membership
// intervals replaced in place and counted as the import's from then on, and a stored value that is no number
// never taken for the file's value.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/backtest/data_import.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::query_texts;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> problems(const ImportReport& report) {
  std::vector<std::string> out;
  for (const auto& p : report.problems) out.push_back(std::to_string(p.line) + ":" + p.column + ": " + p.problem);
  return out;
}

// A database's factor rows, each as "factor|instrument|date|value", in that order.
std::vector<std::string> factor_rows(const fs::path& database) {
  return query_texts(database, "SELECT factor || '|' || order_book_id || '|' || date || '|' || quote(value) "
                               "FROM factor_values ORDER BY 1");
}

constexpr const char* MEMBERS = "order_book_id,index,start,end\n";

// Intervals of a key the database holds: the same end changes nothing and records nothing, another end is
// written in place and recorded from the earlier end; a second interval of the key in the same import is a
// repeat or a conflict, as into a new database.
TEST(ExistingDatabaseImport, StoredIntervalsAreReplacedInPlaceAndThenTheImports) {
  TempDir dir;
  write_file(dir / "members.csv", std::string(MEMBERS) +
                                      "000001.XSHE,000300.XSHG,20240102,20240110\n"
                                      "000002.XSHE,000300.XSHG,20240102,20240110\n"
                                      "000003.XSHE,000300.XSHG,20240102,\n"
                                      "000004.XSHE,000300.XSHG,20240102,20240110\n");
  ASSERT_TRUE(import_files(dir / "f.db", {dir / "members.csv"}, {}).written);
  testing::execute_sql(dir / "f.db", "DELETE FROM factor_changes");
  write_file(dir / "again.csv", std::string(MEMBERS) +
                                    "000001.XSHE,000300.XSHG,20240102,20240110\n"   // the same
                                    "000002.XSHE,000300.XSHG,20240102,20240105\n"   // an earlier end
                                    "000003.XSHE,000300.XSHG,20240102,\n"           // still open
                                    "000003.XSHE,000300.XSHG,20240102,\n"           // ... repeated
                                    "000004.XSHE,000300.XSHG,20240102,20240108\n"   // another end
                                    "000004.XSHE,000300.XSHG,20240102,20240109\n"   // ... and another
                                    "000005.XSHE,000300.XSHG,20240102,20240103\n"   // new
                                    "000005.XSHE,000300.XSHG,20240102,20240104\n");  // ... and another
  ImportOptions skip;
  skip.skip_bad = true;
  const ImportReport report = import_files(dir / "f.db", {dir / "again.csv"}, skip);
  ASSERT_TRUE(report.written);
  EXPECT_EQ(report.replaced_rows, 4u);
  EXPECT_EQ(report.new_rows, 1u);
  EXPECT_EQ(report.repeated_rows, 1u);
  const std::string conflict =
      ":end: repeats the instrument, index and start of an earlier membership interval, which has another end";
  EXPECT_EQ(problems(report), (std::vector<std::string>{"7" + conflict, "9" + conflict}));
  EXPECT_EQ(query_texts(dir / "f.db", "SELECT order_book_id || '|' || start || '|' || quote(end) FROM member_intervals ORDER BY 1"),
            (std::vector<std::string>{"000001.XSHE|2024-01-02|'2024-01-10'", "000002.XSHE|2024-01-02|'2024-01-05'",
                                      "000003.XSHE|2024-01-02|NULL", "000004.XSHE|2024-01-02|'2024-01-08'",
                                      "000005.XSHE|2024-01-02|'2024-01-03'"}));
  EXPECT_EQ(query_texts(dir / "f.db", "SELECT kind || '|' || date FROM factor_changes ORDER BY change"),
            (std::vector<std::string>{"members|2024-01-05", "members|2024-01-08", "members|2024-01-02"}));
}

// A stored value the file's number would not leave as it is: a text read as 0, an integer read as the same
// number (which stays as it is: the service reads both as the number).
TEST(ExistingDatabaseImport, AStoredTextIsReplacedByTheFilesNumber) {
  TempDir dir;
  write_file(dir / "first.csv", "order_book_id,date,factor,value\n000001.XSHE,20240102,rq_get_dividend,1\n"
                                "000002.XSHE,20240102,rq_get_dividend,1\n000003.XSHE,20240102,rq_get_dividend,1\n");
  ASSERT_TRUE(import_files(dir / "f.db", {dir / "first.csv"}, {}).written);
  testing::execute_sql(dir / "f.db",
                       "UPDATE factor_values SET value = 'none' WHERE order_book_id = '000001.XSHE';"
                       "UPDATE factor_values SET value = 2 WHERE order_book_id = '000002.XSHE';"
                       "UPDATE factor_values SET value = x'00' WHERE order_book_id = '000003.XSHE'");
  write_file(dir / "again.csv", "order_book_id,date,factor,value\n000001.XSHE,20240102,rq_get_dividend,0\n"
                                "000002.XSHE,20240102,rq_get_dividend,2\n000003.XSHE,20240102,rq_get_dividend,0\n");
  const ImportReport report = import_files(dir / "f.db", {dir / "again.csv"}, {});
  ASSERT_TRUE(report.written);
  EXPECT_EQ(report.replaced_rows, 3u);
  EXPECT_EQ(query_texts(dir / "f.db", "SELECT order_book_id || '|' || quote(value) FROM factor_values ORDER BY 1"),
            (std::vector<std::string>{"000001.XSHE|0.0", "000002.XSHE|2", "000003.XSHE|0.0"}));
}

// Rows of many (factor, date)s in an order that visits each pair many times: each row finds its own stored row.
TEST(ExistingDatabaseImport, InterleavedPairsReplaceTheirOwnRows) {
  TempDir dir;
  std::string first = "order_book_id,date,factor,value\n", again = first;
  for (int id = 0; id < 30; ++id)
    for (int day = 2; day < 9; ++day)
      for (const char* factor : {"Close", "Open"}) {
        const std::string key = "0000" + std::to_string(10 + id) + ".XSHE,202401" + (day < 10 ? "0" : "") +
                                std::to_string(day) + "," + factor + ",";
        first += key + std::to_string(id + day) + "\n";
        // Every third row gets a new value; the rest are given their own value again.
        again += key + std::to_string((id + day) % 3 ? id + day : 100 + id * 10 + day) + "\n";
      }
  write_file(dir / "first.csv", first);
  write_file(dir / "again.csv", again);
  write_file(dir / "expected.csv", again);
  ASSERT_TRUE(import_files(dir / "f.db", {dir / "first.csv"}, {}).written);
  const ImportReport report = import_files(dir / "f.db", {dir / "again.csv"}, {});
  ASSERT_TRUE(report.written);
  EXPECT_EQ(report.replaced_rows, 420u);
  EXPECT_EQ(report.new_rows, 0u);
  ASSERT_TRUE(import_files(dir / "expected.db", {dir / "expected.csv"}, {}).written);
  EXPECT_EQ(factor_rows(dir / "f.db"), factor_rows(dir / "expected.db"));
}

// A bars file of new days, instrument after instrument, into a database that holds earlier days: the rows are
// those of one import of both files into a new database, each (factor, date)'s rows in the same instrument
// order, with a repeated line and a conflicting one told from new rows while rows of the file wait to be
// written, and one change per (factor, date) recorded.
TEST(ExistingDatabaseImport, BarsOfNewDaysEqualOneImportIntoANewDatabase) {
  TempDir dir;
  std::string first = "order_book_id,date,factor,value\n";
  for (const char* id : {"000001.XSHE", "000002.XSHE", "000003.XSHE"})
    for (const char* factor : {"Close", "limit_up"}) first += std::string(id) + ",20240102," + factor + ",1\n";
  // limit_up before Close, so that the factors come in another order than the index's; instruments not in
  // the order of their codes.
  std::string bars = "order_book_id,date,limit_up,Close\n", expected = bars;
  int price = 0;
  for (const char* id : {"000003.XSHE", "000001.XSHE", "000004.XSHE"})
    for (int day = 3; day <= 9; ++day) {
      ++price;
      const std::string line = std::string(id) + ",2024010" + std::to_string(day) + "," + std::to_string(price) +
                               "," + std::to_string(price + 100) + "\n";
      bars += line;
      expected += line;
      if (price == 10) bars += "000003.XSHE,20240104,2,102\n";  // the same as line 3
    }
  bars += "000001.XSHE,20240105,1,2\n";  // other values than line 10's
  write_file(dir / "first.csv", first);
  write_file(dir / "bars.csv", bars);
  write_file(dir / "expected.csv", expected);
  ImportOptions options;
  options.layout = ImportLayout::bars;
  options.skip_bad = true;
  ASSERT_TRUE(import_files(dir / "f.db", {dir / "first.csv"}, {}).written);
  testing::execute_sql(dir / "f.db", "DELETE FROM factor_changes");
  const ImportReport report = import_files(dir / "f.db", {dir / "bars.csv"}, options);
  ASSERT_TRUE(report.written);
  EXPECT_EQ(report.new_rows, 42u);
  EXPECT_EQ(report.repeated_rows, 2u);
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_EQ(report.problems[0].line, 24u);

  ASSERT_TRUE(import_files(dir / "expected.db", {dir / "first.csv"}, {}).written);
  options.skip_bad = false;
  ASSERT_TRUE(import_files(dir / "expected.db", {dir / "expected.csv"}, options).written);
  EXPECT_EQ(factor_rows(dir / "f.db"), factor_rows(dir / "expected.db"));
  const std::string order =
      "SELECT factor || '|' || date || '|' || group_concat(order_book_id) FROM (SELECT * FROM factor_values "
      "ORDER BY factor, date, rowid) GROUP BY factor, date ORDER BY factor, date";
  EXPECT_EQ(query_texts(dir / "f.db", order), query_texts(dir / "expected.db", order));
  EXPECT_EQ(query_texts(dir / "f.db", "SELECT count(*) || '|' || count(DISTINCT code || date) FROM factor_changes"),
            std::vector<std::string>{"14|14"});
}

// A bars file imported again over the database it made, instrument after instrument, with values changed, a
// new instrument and a new day, a key the database holds twice, a repeated line half-way (the rows before it
// are matched then, the rows after it by their keys) and a conflicting line for a key replaced in place: the
// rows are those of the file alone in a new database, and the counts say what was replaced.
TEST(ExistingDatabaseImport, ABarsFileAgainReplacesEveryRowAsIntoANewDatabase) {
  TempDir dir;
  ImportOptions options;
  options.layout = ImportLayout::bars;
  auto bars = [](int change, bool more) {
    std::string file = "order_book_id,date,limit_up,Close\n";
    int price = 0;
    for (const char* id : {"000003.XSHE", "000001.XSHE", "000002.XSHE", "000004.XSHE"}) {
      if (!more && std::string_view(id) == "000004.XSHE") break;
      for (int day = 3; day <= (more ? 9 : 8); ++day) {
        ++price;
        const int value = price % 3 ? price : price + change;
        file += std::string(id) + ",2024010" + std::to_string(day) + "," + std::to_string(value) + "," +
                std::to_string(value + 100) + "\n";
        if (more && price == 10) file += "000001.XSHE,20240105,10,110\n";  // the same as the line before
      }
    }
    return file;
  };
  write_file(dir / "first.csv", bars(0, false));
  const std::string again = bars(50, true) + "000003.XSHE,20240104,7,107\n";  // line 3 has 2,102
  write_file(dir / "again.csv", again);
  ASSERT_TRUE(import_files(dir / "f.db", {dir / "first.csv"}, options).written);
  testing::execute_sql(dir / "f.db",
                       "INSERT INTO factor_values (factor, order_book_id, date, value) "
                       "VALUES ('Close', '000002.XSHE', '2024-01-06', 1)");
  options.skip_bad = true;
  const ImportReport report = import_files(dir / "f.db", {dir / "again.csv"}, options);
  ASSERT_TRUE(report.written);
  EXPECT_EQ(report.replaced_rows, 36u);  // 3 instruments x 6 days x 2 factors
  EXPECT_EQ(report.new_rows, 20u);       // a day of the 3, and the new instrument's 7
  EXPECT_EQ(report.repeated_rows, 2u);
  // What was written, whether new or replacing.
  EXPECT_EQ(report.factor_rows, (std::map<std::string, std::size_t>{{"Close", 28}, {"limit_up", 28}}));
  EXPECT_EQ(report.instruments, 4u);
  EXPECT_EQ(report.first_date + "|" + report.last_date, "2024-01-03|2024-01-09");
  EXPECT_EQ(problems(report), (std::vector<std::string>{"31:limit_up: repeats the instrument, date and factor "
                                                        "of an earlier row, which has the value 2",
                                                        "31:Close: repeats the instrument, date and factor "
                                                        "of an earlier row, which has the value 102"}));

  write_file(dir / "alone.csv", again);
  ASSERT_TRUE(import_files(dir / "alone.db", {dir / "alone.csv"}, options).written);
  EXPECT_EQ(factor_rows(dir / "f.db"), factor_rows(dir / "alone.db"));
  EXPECT_EQ(query_texts(dir / "f.db", "SELECT count(*) || '' FROM sqlite_master WHERE name = 'factor_values_import_key'"),
            std::vector<std::string>{"0"});
}

// New days of a bars file are stored in the order of the service's index (the rowids follow it), so that the
// index grew at one place per factor instead of one per (factor, date).
TEST(ExistingDatabaseImport, NewRowsAreStoredInTheOrderOfTheIndex) {
  TempDir dir;
  write_file(dir / "first.csv", "order_book_id,date,factor,value\n000001.XSHE,20240102,Open,1\n");
  std::string bars = "order_book_id,date,Open,Close\n";
  for (const char* id : {"000002.XSHE", "000001.XSHE"})
    for (const char* date : {"20240104", "20240103"}) bars += std::string(id) + "," + date + ",1,2\n";
  write_file(dir / "bars.csv", bars);
  ImportOptions options;
  options.layout = ImportLayout::bars;
  ASSERT_TRUE(import_files(dir / "f.db", {dir / "first.csv"}, {}).written);
  ASSERT_TRUE(import_files(dir / "f.db", {dir / "bars.csv"}, options).written);
  EXPECT_EQ(query_texts(dir / "f.db", "SELECT factor || '|' || date || '|' || order_book_id FROM factor_values "
                                      "WHERE date > '2024-01-02' ORDER BY rowid"),
            (std::vector<std::string>{"Close|2024-01-03|000002.XSHE", "Close|2024-01-03|000001.XSHE",
                                      "Close|2024-01-04|000002.XSHE", "Close|2024-01-04|000001.XSHE",
                                      "Open|2024-01-03|000002.XSHE", "Open|2024-01-03|000001.XSHE",
                                      "Open|2024-01-04|000002.XSHE", "Open|2024-01-04|000001.XSHE"}));
}

}  // namespace
}  // namespace velmora::backtest
