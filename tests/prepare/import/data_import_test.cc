// The import of a user's own CSV files into a real SQLite factor database: every layout from a real file
// (byte-order mark, CRLF, quoted fields, each date form), every check collected in one run with its file and
// line, nothing written on a problem, repeatable imports, dry runs and the unit conversions.

#include "velmora/backtest/data_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/expect_error.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/errors.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Each row of `sql` as its cells joined by "|" (numbers in the shortest form that reads back).
std::vector<std::string> rows(const fs::path& db, const std::string& sql) {
  // Each cell becomes text by its type: strings as they are, integers in full, and doubles through
  // std::to_string (six decimals) cut to eight characters, so 10.5 reads "10.50000", 8.5 reads
  // "8.500000" and 110 reads "110.0000". Any other cell prints as NULL.
  std::vector<std::string> out;
  for (const auto& row : testing::query_rows(db, sql)) {
    std::string line;
    for (const Cell& cell : row) {
      if (!line.empty()) line += "|";
      if (const auto* text = std::get_if<std::string>(&cell))
        line += *text;
      else if (const auto* number = std::get_if<double>(&cell))
        line += std::to_string(*number).substr(0, 8);
      else if (const auto* integer = std::get_if<std::int64_t>(&cell))
        line += std::to_string(*integer);
      else
        line += "NULL";
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> factor_rows(const fs::path& db) {
  // Sorting by factor, id and date makes the expected lists independent of the order in which the
  // import wrote rows.
  return rows(db, "SELECT factor, order_book_id, date, value FROM factor_values ORDER BY factor, order_book_id, date");
}

ImportReport import_with(const fs::path& db, const std::vector<fs::path>& files, ImportOptions options = {}) {
  return import_files(db, files, options);
}

// Each problem becomes "file name:line:column:value: text", with the directory dropped; an empty
// column or value leaves the colons side by side, as in "odd.csv:1:::".
std::vector<std::string> problem_places(const ImportReport& report) {
  std::vector<std::string> out;
  for (const auto& p : report.problems)
    out.push_back(fs::path(p.file).filename().string() + ":" + std::to_string(p.line) + ":" + p.column + ":" + p.value +
                  ": " + p.problem);
  return out;
}

TEST(DataImport, LongFileWithByteOrderMarkCrlfAndQuotesInEachDateForm) {
  TempDir dir;
  // The mark, the CRLF ends, the quoted factor and value, a blank line and all three date forms
  // are all in one file; every stored date comes out as YYYY-MM-DD.
  write_file(dir / "long.csv",
             "\xEF\xBB\xBF"
             "order_book_id,date,factor,value\r\n"
             "000001.XSHE,20240102,\"Close\",10.5\r\n"
             "\"000001.XSHE\",2024-01-03,Close,\"10.75\"\r\n"
             "\r\n"
             "600000.XSHG,2024/01/03,\"limit_up\",\"11\"\r\n");
  const ImportReport report = import_with(dir / "f.db", {dir / "long.csv"});
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(problem_places(report));
  ASSERT_TRUE(report.written);
  EXPECT_EQ(report.files.at(0).layout, ImportLayout::long_rows);
  EXPECT_TRUE(report.files.at(0).detected);
  // The blank line is not counted, so the file has three records.
  EXPECT_EQ(report.files.at(0).records, 3u);
  EXPECT_EQ(factor_rows(dir / "f.db"),
            (std::vector<std::string>{"Close|000001.XSHE|2024-01-02|10.50000", "Close|000001.XSHE|2024-01-03|10.75000",
                                      "limit_up|600000.XSHG|2024-01-03|11.00000"}));
  EXPECT_EQ(report.first_date, "2024-01-02");
  EXPECT_EQ(report.last_date, "2024-01-03");
  EXPECT_EQ(report.instruments, 2u);
  // The service's index is there, so the service reads the new database as it reads any other.
  EXPECT_EQ(rows(dir / "f.db", "SELECT name FROM sqlite_master WHERE name = 'factor_values_factor_date'").size(), 1u);
}

TEST(DataImport, WideFilesTakeTheirFactorFromTheFileNameAndLeaveEmptyCellsOut) {
  TempDir dir;
  // The factor comes from the file's stem "Open", and a quoted instrument header is read like an
  // unquoted one. The empty cell on 01-02 and the NaN on 01-03 both give no row.
  write_file(dir / "Open.csv", "date,000001.XSHE,\"600000.XSHG\"\n2024/01/02,10,\n2024/01/03,NaN,8.5\n");
  const ImportReport report = import_with(dir / "f.db", {dir / "Open.csv"});
  ASSERT_TRUE(report.written) << ::testing::PrintToString(problem_places(report));
  EXPECT_EQ(report.files.at(0).layout, ImportLayout::wide);
  EXPECT_EQ(factor_rows(dir / "f.db"),
            (std::vector<std::string>{"Open|000001.XSHE|2024-01-02|10.00000", "Open|600000.XSHG|2024-01-03|8.500000"}));
  ASSERT_EQ(report.notes.size(), 1u);
  // The single note starts with the count of cells left out, here 2.
  EXPECT_EQ(report.notes[0].substr(0, 2), "2 ");  // two cells without a value, said out loud
}

TEST(DataImport, BarsPerInstrumentFileWithMapFlagsAndIndustryCodes) {
  TempDir dir;
  // The instrument comes from the file name. Its 01-03 row has no prices but does carry a
  // suspension flag and a sector.
  write_file(dir / "000001.XSHE.csv",
             "date,o,c,halt,sector,volume\n"
             "20240102,10,10.2,false,Bank,100\n"
             "20240103,,,TRUE,Bank,0\n"
             "20240104,10.1,10.3,0,Tech,50\n");
  ImportOptions options;
  options.layout = ImportLayout::bars;
  // Each mapped column name is stored under the factor it maps to; volume is not mapped.
  options.map = {{"o", "Open"}, {"c", "Close"}, {"halt", "rq_is_suspended"}, {"sector", "rq_industry_exposure_new"}};
  const ImportReport report = import_with(dir / "f.db", {dir / "000001.XSHE.csv"}, options);
  ASSERT_TRUE(report.written) << ::testing::PrintToString(problem_places(report));
  // The empty prices of 01-03 give no rows. The flags false and 0 are left out while TRUE is
  // stored as 1. Sector codes are numbered in order of first appearance: Bank 1, Tech 2.
  EXPECT_EQ(factor_rows(dir / "f.db"),
            (std::vector<std::string>{"Close|000001.XSHE|2024-01-02|10.20000", "Close|000001.XSHE|2024-01-04|10.30000",
                                      "Open|000001.XSHE|2024-01-02|10.00000", "Open|000001.XSHE|2024-01-04|10.10000",
                                      "rq_industry_exposure_new|000001.XSHE|2024-01-02|1.000000",
                                      "rq_industry_exposure_new|000001.XSHE|2024-01-03|1.000000",
                                      "rq_industry_exposure_new|000001.XSHE|2024-01-04|2.000000",
                                      "rq_is_suspended|000001.XSHE|2024-01-03|1.000000"}));
  EXPECT_EQ(rows(dir / "f.db", "SELECT code, number FROM industry_codes ORDER BY number"),
            (std::vector<std::string>{"Bank|1.000000", "Tech|2.000000"}));
  // The unmapped column, the flags of 0/false and the new industry codes are all said.
  std::string notes;
  for (const auto& note : report.notes) notes += note + "\n";
  EXPECT_NE(notes.find("volume"), std::string::npos) << notes;
  EXPECT_NE(notes.find("2 rq_is_suspended rows of 0/false left out"), std::string::npos) << notes;
  EXPECT_NE(notes.find("Bank=1, Tech=2"), std::string::npos) << notes;
}

TEST(DataImport, IndexClosesGetDailyReturnsAndMembersBecomeDailyRows) {
  TempDir dir;
  // These Close dates (01-02, 01-03, 01-05, 01-08) are the trading days over which the service
  // expands membership intervals.
  write_file(dir / "close.csv",
             "order_book_id,date,factor,value\n"
             "000001.XSHE,20240102,Close,1\n000001.XSHE,20240103,Close,1\n000001.XSHE,20240105,Close,1\n"
             "000001.XSHE,20240108,Close,1\n");
  // The daily return comes from consecutive closes: 110 / 100 − 1 = 0.1 on 01-03, and NULL on the
  // first day.
  write_file(dir / "index.csv", "order_book_id,date,close\n000300.XSHG,20240102,100\n000300.XSHG,20240103,110\n");
  write_file(dir / "members.csv",
             "order_book_id,index,start,end\n000001.XSHE,000300.XSHG,20240103,20240105\n"
             "600000.XSHG,000905.XSHG,2024-01-05,\n");
  // The report lists files in the order they are given, so files.at(0) is members.csv and
  // files.at(1) is index.csv.
  const ImportReport report = import_with(dir / "f.db", {dir / "members.csv", dir / "index.csv", dir / "close.csv"});
  ASSERT_TRUE(report.written) << ::testing::PrintToString(problem_places(report));
  EXPECT_EQ(report.files.at(0).layout, ImportLayout::members);
  EXPECT_EQ(report.files.at(1).layout, ImportLayout::index_quotes);
  EXPECT_EQ(
      rows(dir / "f.db", "SELECT order_book_id, date, close, daily_return FROM index_daily ORDER BY date"),
      (std::vector<std::string>{"000300.XSHG|2024-01-02|100.0000|NULL", "000300.XSHG|2024-01-03|110.0000|0.100000"}));
  // Stored as intervals; the service answers members on the trading days (the dates of Close) within each
  // interval, an empty end running to the last.
  EXPECT_EQ(rows(dir / "f.db", "SELECT factor, order_book_id, start, end FROM member_intervals ORDER BY factor"),
            (std::vector<std::string>{"rq_index_components_new_000300.XSHG|000001.XSHE|2024-01-03|2024-01-05",
                                      "rq_index_components_new_000905.XSHG|600000.XSHG|2024-01-05|NULL"}));
  std::vector<std::string> answered;
  // Expansion happens on read: 000300's 01-03 to 01-05 interval yields 01-03 and 01-05 but not
  // 01-04, which has no Close. 000905's open interval from 01-05 yields 01-05 and 01-08.
  SqliteFactorService service(dir / "f.db");
  const auto members = service.get_factors(
      std::vector<std::string>{"rq_index_components_new_000300.XSHG", "rq_index_components_new_000905.XSHG"},
      std::nullopt, std::nullopt);
  ASSERT_TRUE(members);
  for (std::size_t row = 0; row < members->num_rows(); ++row)
    answered.push_back(std::get<std::string>(members->column("factor").cell(row)) + "|" +
                       std::get<std::string>(members->column("order_book_id").cell(row)) + "|" +
                       std::get<std::string>(members->column("date").cell(row)));
  EXPECT_EQ(answered,
            (std::vector<std::string>{"rq_index_components_new_000300.XSHG|000001.XSHE|2024-01-03",
                                      "rq_index_components_new_000300.XSHG|000001.XSHE|2024-01-05",
                                      "rq_index_components_new_000905.XSHG|600000.XSHG|2024-01-05",
                                      "rq_index_components_new_000905.XSHG|600000.XSHG|2024-01-08"}));
}

TEST(DataImport, ExplicitDateFormatReadsDayFirstAndOtherFormsFail) {
  TempDir dir;
  write_file(dir / "long.csv",
             "order_book_id,date,factor,value\n000001.XSHE,3.4.2024,Close,1\n"
             "000001.XSHE,2024-04-05,Close,1\n");
  ImportOptions options;
  options.date_format = "%d.%m.%Y";
  const ImportReport report = import_with(dir / "f.db", {dir / "long.csv"}, options);
  EXPECT_EQ(problem_places(report),
            (std::vector<std::string>{"long.csv:3:date:2024-04-05: not a date (YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD, or "
                                      "the form --date-format gives)"}));
  // With skip_bad, the bad line is dropped and the good one written.
  options.skip_bad = true;
  import_with(dir / "f.db", {dir / "long.csv"}, options);
  EXPECT_EQ(factor_rows(dir / "f.db"), (std::vector<std::string>{"Close|000001.XSHE|2024-04-03|1.000000"}));
  // A format lacking %Y is refused by throwing ValueError, not by adding a problem to the report.
  options.date_format = "%d.%m";
  testing::expect_error<ValueError>([&] { import_with(dir / "g.db", {dir / "long.csv"}, options); },
                                    "a date format needs each of %Y, %m and %d exactly once: %d.%m");
}

TEST(DataImport, EveryCheckIsCollectedInOneRunWithItsPlaceAndNothingIsWritten) {
  TempDir dir;
  write_file(dir / "long.csv",
             "order_book_id,date,factor,value\n"
             "000001.XSHE,20240132,Close,1\n"            // 2: no calendar date
             "000001.XSHE,20240102,Close,abc\n"          // 3: no number
             "000001.XSHE,20240103,Close,1\n"            // 4: good
             "000001.XSHE,20240103,Close,2\n"            // 5: repeats line 4 with another value
             "000002,20240103,Close,1\n"                 // 6: no exchange suffix
             "000001.XSHG,20240103,Close,1\n"            // 7: shares the key 000001
             "000003.XSHE,20240103,Closing,1\n"          // 8: unknown factor
             "000003.XSHE,20240103,limit_up,0\n"         // 9: zero price
             "000003.XSHE,20240103,rq_is_suspended,2\n"  // 10: no flag
             "000003.XSHE,20240103\n"                    // 11: too few fields
             "000004.,20240103,Close,1\n"                // 12: a dot without an exchange
             "000005.XSHE,20240103,\"Clo\nse\",1\n"      // 13 and 14: a quoted line break
             "000005.XSHE,2024-1-3,Close,1\n");          // 15: counted after the record of two lines
  write_file(dir / "members.csv", "order_book_id,index,start,end\n000003.XSHE,000300.XSHG,20240105,20240104\n");
  const ImportReport report = import_with(dir / "f.db", {dir / "long.csv", dir / "members.csv"});
  EXPECT_EQ(problem_places(report),
            (std::vector<std::string>{
                "long.csv:2:date:20240132: not a date (YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD, or the form --date-format "
                "gives)",
                "long.csv:3:value:abc: not a number",
                "long.csv:5:value:2: repeats the instrument, date and factor of an earlier row, which has "
                "the value 1",
                "long.csv:6:order_book_id:000002: an id without an exchange suffix (such as 000001.XSHE); every row "
                "of this id is left out",
                "long.csv:7:order_book_id:000001.XSHG: shares the instrument key 000001 with 000001.XSHE (the build "
                "keeps one column per key); every row of this id is left out",
                "long.csv:8:factor:Closing: an unknown factor (did you mean Close?)",
                "long.csv:9:value:0: a price of zero or below",
                "long.csv:10:value:2: not a suspension flag (1, 0, true or false)",
                "long.csv:11::: 2 fields where the header has 4",
                "long.csv:12:order_book_id:000004.: an id without an exchange suffix (such as 000001.XSHE); every "
                "row of this id is left out",
                "long.csv:13:factor:Clo\nse: an unknown factor (did you mean Close?)",
                "long.csv:15:date:2024-1-3: not a date (YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD, or the form "
                "--date-format gives)",
                "members.csv:2:end:20240104: the membership interval ends before it starts",
            }));
  // Thirteen problems: twelve in long.csv and one in members.csv.
  EXPECT_EQ(report.problem_count, 13u);
  EXPECT_FALSE(report.written);
  // Neither the database nor a file named f.db.partial is left behind.
  EXPECT_FALSE(fs::exists(dir / "f.db"));
  EXPECT_FALSE(fs::exists(dir / "f.db.partial"));
}

TEST(DataImport, AProblemLeavesAnExistingDatabaseAsItWasUnlessSkipBad) {
  TempDir dir;
  write_file(dir / "good.csv", "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,1\n");
  write_file(dir / "mixed.csv",
             "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,3\n"
             "000002.XSHE,20240102,Close,x\n600000.XSHG,20240102,Close,4\n");
  ASSERT_TRUE(import_with(dir / "f.db", {dir / "good.csv"}).written);
  const auto before = factor_rows(dir / "f.db");
  // A single bad value refuses the whole mixed file, and the stored row keeps its value 1.
  EXPECT_FALSE(import_with(dir / "f.db", {dir / "mixed.csv"}).written);
  EXPECT_EQ(factor_rows(dir / "f.db"), before);
  ImportOptions skip;
  skip.skip_bad = true;
  // With skip_bad, only the bad row is dropped: 000001's value changes from 1 to 3 (replaced) and
  // 600000 is added (new).
  const ImportReport report = import_with(dir / "f.db", {dir / "mixed.csv"}, skip);
  EXPECT_TRUE(report.written);
  EXPECT_EQ(report.problem_count, 1u);
  EXPECT_EQ(report.replaced_rows, 1u);
  EXPECT_EQ(report.new_rows, 1u);
  EXPECT_EQ(factor_rows(dir / "f.db"), (std::vector<std::string>{"Close|000001.XSHE|2024-01-02|3.000000",
                                                                 "Close|600000.XSHG|2024-01-02|4.000000"}));
}

TEST(DataImport, ReimportLeavesTheSameRowsAndDryRunWritesNothing) {
  TempDir dir;
  write_file(dir / "long.csv",
             "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,1\n"
             "000001.XSHE,20240102,Close,1\n000001.XSHE,20240103,Open,2\n");
  write_file(dir / "index.csv", "order_book_id,date,daily_return\n000300.XSHG,20240102,0.01\n");
  ImportOptions dry;
  dry.dry_run = true;
  // The repeated identical row counts as a repeat, not as a new row; the three new rows are two
  // factor rows plus the index row.
  const ImportReport planned = import_with(dir / "f.db", {dir / "long.csv", dir / "index.csv"}, dry);
  EXPECT_FALSE(planned.written);
  EXPECT_EQ(planned.new_rows, 3u);  // two factor rows and one index row
  EXPECT_EQ(planned.repeated_rows, 1u);
  // A dry run against a missing database does not create it.
  EXPECT_FALSE(fs::exists(dir / "f.db"));

  const ImportReport first = import_with(dir / "f.db", {dir / "long.csv", dir / "index.csv"});
  const auto factors = factor_rows(dir / "f.db");
  const auto quotes = rows(dir / "f.db", "SELECT * FROM index_daily");
  // The second run finds all three keys already stored, so it replaces them rather than adding
  // any, and the tables come out the same.
  const ImportReport again = import_with(dir / "f.db", {dir / "long.csv", dir / "index.csv"});
  EXPECT_EQ(first.new_rows, 3u);
  EXPECT_EQ(again.new_rows, 0u);
  EXPECT_EQ(again.replaced_rows, 3u);
  EXPECT_EQ(factor_rows(dir / "f.db"), factors);
  EXPECT_EQ(rows(dir / "f.db", "SELECT * FROM index_daily"), quotes);
  EXPECT_EQ(factors.size(), 2u);

  // A dry run against the existing database says what is new, and changes nothing.
  write_file(dir / "more.csv",
             "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,5\n"
             "000001.XSHE,20240104,Close,6\n");
  // Against stored data, 01-02 would replace the value 1 with 5 and 01-04 would be new, yet the
  // stored rows stay as they were.
  const ImportReport plan = import_with(dir / "f.db", {dir / "more.csv"}, dry);
  EXPECT_EQ(plan.new_rows, 1u);
  EXPECT_EQ(plan.replaced_rows, 1u);
  EXPECT_EQ(factor_rows(dir / "f.db"), factors);
}

// A re-import that gives stored rows new values: each stored row counts as this import's from its first row
// on, so that a later row of its key is a repeat (the same value) or a conflict (another one, naming the value
// it was given); a stored value without a number takes the file's number; a key stored twice is stored once.
// Keys of a date the database did not hold are new, and their repeats told apart as well.
TEST(DataImport, ReplacedRowsAreThisImportsFromTheirFirstRowOn) {
  TempDir dir;
  write_file(dir / "first.csv",
             "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,1\n000002.XSHE,20240102,Close,1\n"
             "000003.XSHE,20240102,Close,1\n000004.XSHE,20240102,rq_get_dividend,1\n000005.XSHE,20240102,Close,1\n");
  ASSERT_TRUE(import_with(dir / "f.db", {dir / "first.csv"}).written);
  // Set up the stored state: 000004's value becomes NULL, 000005 gets a second row with the same
  // key, and factor_changes is emptied so that only this import's changes show below.
  testing::execute_sql(dir / "f.db",
                       "UPDATE factor_values SET value = NULL WHERE order_book_id = '000004.XSHE';"
                       "INSERT INTO factor_values (factor, order_book_id, date, value) "
                       "VALUES ('Close', '000005.XSHE', '2024-01-02', 1);"
                       "DELETE FROM factor_changes");
  write_file(dir / "again.csv",
             "order_book_id,date,factor,value\n"
             "000001.XSHE,20240102,Close,1\n000001.XSHE,20240102,Close,1\n"   // same value, repeated
             "000002.XSHE,20240102,Close,2\n000002.XSHE,20240102,Close,2\n"   // new value, repeated
             "000003.XSHE,20240102,Close,2\n000003.XSHE,20240102,Close,3\n"   // new value, then another
             "000004.XSHE,20240102,rq_get_dividend,0\n"                                // a number where none was
             "000005.XSHE,20240102,Close,7\n"                                // a key stored twice
             "000006.XSHE,20240102,Close,8\n"                                // new, of a stored date
             "000001.XSHE,20240103,Close,4\n000001.XSHE,20240103,Close,4\n"   // new date, repeated
             "000002.XSHE,20240103,Close,4\n000002.XSHE,20240103,Close,5\n"); // new date, then another
  ImportOptions skip;
  skip.skip_bad = true;
  // skip_bad keeps each conflict's first value and drops the later row.
  const ImportReport report = import_with(dir / "f.db", {dir / "again.csv"}, skip);
  ASSERT_TRUE(report.written);
  EXPECT_EQ(report.replaced_rows, 5u);
  EXPECT_EQ(report.new_rows, 3u);
  EXPECT_EQ(report.repeated_rows, 3u);
  EXPECT_EQ(problem_places(report),
            (std::vector<std::string>{"again.csv:7:value:3: repeats the instrument, date and factor of an earlier row, "
                                      "which has the value 2",
                                      "again.csv:14:value:5: repeats the instrument, date and factor of an earlier row, "
                                      "which has the value 4"}));
  // 000003 keeps 2 and 000002 keeps 4 on 01-03, their first values. 000005 is stored once, with 7.
  // The NULL dividend takes the file's 0.
  EXPECT_EQ(factor_rows(dir / "f.db"),
            (std::vector<std::string>{"Close|000001.XSHE|2024-01-02|1.000000", "Close|000001.XSHE|2024-01-03|4.000000",
                                      "Close|000002.XSHE|2024-01-02|2.000000", "Close|000002.XSHE|2024-01-03|4.000000",
                                      "Close|000003.XSHE|2024-01-02|2.000000", "Close|000005.XSHE|2024-01-02|7.000000",
                                      "Close|000006.XSHE|2024-01-02|8.000000",
                                      "rq_get_dividend|000004.XSHE|2024-01-02|0.000000"}));
  // Rows given their own value again are still recorded as changed, as every row an import writes.
  EXPECT_EQ(rows(dir / "f.db", "SELECT kind, code, date FROM factor_changes ORDER BY change"),
            (std::vector<std::string>{"factor|Close|2024-01-02", "factor|Close|2024-01-03",
                                      "factor|rq_get_dividend|2024-01-02"}));
}

TEST(DataImport, DividendPerShareAndSplitRatioAreStoredPerTenShares) {
  TempDir dir;
  write_file(dir / "actions.csv", "order_book_id,date,cash,split\n000001.XSHE,20240102,0.25,1.5\n");
  ImportOptions options;
  options.map = {{"cash", "rq_get_dividend"}, {"split", "split_coefficient_to"}};
  options.dividend_per_share = true;
  options.split_as_ratio = true;
  // Per-share cash 0.25 is stored × 10 as 2.5, and a split ratio of 1.5 as 15.
  const ImportReport report = import_with(dir / "f.db", {dir / "actions.csv"}, options);
  ASSERT_TRUE(report.written) << ::testing::PrintToString(problem_places(report));
  EXPECT_EQ(factor_rows(dir / "f.db"),
            (std::vector<std::string>{"rq_get_dividend|000001.XSHE|2024-01-02|2.500000",
                                      "split_coefficient_to|000001.XSHE|2024-01-02|15.00000"}));
  // One note per conversion; the dividend's comes first.
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0],
            "rq_get_dividend: 1 value read as per share and stored × 10, as per 10 shares before tax");
  // Without the options the same file is stored as it is.
  options.dividend_per_share = options.split_as_ratio = false;
  import_with(dir / "g.db", {dir / "actions.csv"}, options);
  EXPECT_EQ(factor_rows(dir / "g.db"),
            (std::vector<std::string>{"rq_get_dividend|000001.XSHE|2024-01-02|0.250000",
                                      "split_coefficient_to|000001.XSHE|2024-01-02|1.500000"}));
}

TEST(DataImport, AHeaderWithoutTheLayoutsColumnsIsAProblemOfLineOne) {
  TempDir dir;
  write_file(dir / "quotes.csv", "order_book_id,date,close\n000300.XSHG,20240102,1\n");
  write_file(dir / "odd.csv", "code,when,x\n1,2,3\n");
  ImportOptions options;
  // Forcing the long layout on a quotes file gives a line-1 problem for each missing column, named
  // in the column field with an empty value.
  options.layout = ImportLayout::long_rows;
  EXPECT_EQ(problem_places(import_with(dir / "f.db", {dir / "quotes.csv"}, options)),
            (std::vector<std::string>{"quotes.csv:1:value:: the long layout needs this column",
                                      "quotes.csv:1:factor:: the long layout needs this column"}));
  // Without --layout, a header that matches no layout is one problem with no column.
  EXPECT_EQ(problem_places(import_with(dir / "f.db", {dir / "odd.csv"})),
            (std::vector<std::string>{"odd.csv:1::: cannot tell the layout from the header; name it with --layout "
                                      "(long, wide, bars, index or members)"}));
  // Both runs had problems, so no database was created.
  EXPECT_FALSE(fs::exists(dir / "f.db"));
}

TEST(DataImport, MembershipBoundsAndFilesWithoutWhatTheyNeed) {
  TempDir dir;
  write_file(dir / "close.csv",
             "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,1\n"
             "000001.XSHE,20240103,Close,1\n");
  // A one-day interval, 01-03 to 01-03.
  write_file(dir / "members.csv", "order_book_id,index,start,end\n000001.XSHE,000300.XSHG,20240103,20240103\n");
  // Following the comment below, this file is taken as a bars file. Its id would come from the
  // stem "prices", which has no exchange suffix.
  write_file(dir / "prices.csv", "date,Close\n20240102,1\n");
  // An interval is stored as it is: the service expands it over the trading days when it is read.
  ASSERT_TRUE(import_with(dir / "f.db", {dir / "close.csv", dir / "members.csv"}).written);
  EXPECT_EQ(rows(dir / "f.db", "SELECT factor, order_book_id, start, end FROM member_intervals"),
            (std::vector<std::string>{"rq_index_components_new_000300.XSHG|000001.XSHE|2024-01-03|2024-01-03"}));
  // Membership is kept only as intervals; no factor_values rows are written for it.
  EXPECT_EQ(rows(dir / "f.db", "SELECT date FROM factor_values WHERE factor LIKE 'rq_index%'"),
            std::vector<std::string>{});
  // Membership before any Close is kept for the days that get prices; a bars file whose name is no id.
  EXPECT_TRUE(import_with(dir / "g.db", {dir / "members.csv"}).written);
  EXPECT_EQ(problem_places(import_with(dir / "g.db", {dir / "prices.csv"})),
            (std::vector<std::string>{"prices.csv:1::prices: an id without an exchange suffix (such as "
                                      "000001.XSHE); every row of this id is left out"}));
}

TEST(DataImport, ProblemsFileListsEveryProblemAsCsv) {
  TempDir dir;
  // Only the unreadable date is reported for this row.
  write_file(dir / "long.csv", "order_book_id,date,factor,value\n000001.XSHE,x,Close,\"1,5\"\n");
  const ImportReport report = import_with(dir / "f.db", {dir / "long.csv"});
  write_import_problems(dir / "errors.csv", report);
  // Each problem row carries the file's full path. The problem text is quoted because it contains
  // commas.
  EXPECT_EQ(testing::read_file(dir / "errors.csv"),
            "file,line,column,value,problem\n" + (dir / "long.csv").string() +
                ",2,date,x,\"not a date (YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD, or the form --date-format gives)\"\n");
}

}  // namespace
}  // namespace velmora::backtest
