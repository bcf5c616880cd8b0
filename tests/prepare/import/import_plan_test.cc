// Each file of one import decided on its own from its header: the documented one-command form (a bars file
// needing a map, index closes and membership intervals, with an id column of another name) gives the
// database of three separate imports; index codes never meet the instruments' keys; options that name no
// column are refused with the database byte for byte; a database path that is no SQLite database is refused;
// values are echoed as the file wrote them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/expect_error.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/backtest/data_import.h"
#include "velmora/errors.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every row of both tables, in one order, each cell as SQLite's quote() writes it (kinds and values exact).
std::vector<std::string> database_rows(const fs::path& db) {
  std::vector<std::string> out;
  // Each query joins its cells into one text column, so cell 0 always holds a string, and ORDER BY
  // 1 sorts by that whole text; two databases whose rows were written in different orders
  // therefore give equal vectors, with the factor_values rows first, then index_daily, then
  // member_intervals.
  for (const char* sql : {"SELECT quote(factor) || '|' || quote(order_book_id) || '|' || quote(date) || '|' || "
                          "quote(value) FROM factor_values ORDER BY 1",
                          "SELECT quote(order_book_id) || '|' || quote(date) || '|' || quote(close) || '|' || "
                          "quote(daily_return) FROM index_daily ORDER BY 1",
                          "SELECT quote(factor) || '|' || quote(order_book_id) || '|' || quote(start) || '|' || "
                          "quote(end) FROM member_intervals ORDER BY 1"})
    for (const auto& row : testing::query_rows(db, sql)) out.push_back(std::get<std::string>(row.at(0)));
  return out;
}

// Gives one line per problem as "file:line:column:value: problem", keeping only the file name so
// expected strings don't depend on the temporary directory; it gives an empty string when there
// are no problems, which makes it a fitting assertion message.
std::string problems_of(const ImportReport& report) {
  std::string out;
  for (const auto& p : report.problems)
    out += fs::path(p.file).filename().string() + ":" + std::to_string(p.line) + ":" + p.column + ":" + p.value +
           ": " + p.problem + "\n";
  return out;
}

// The files of the documented one-command form: bars under the id column "code" with columns of other
// names, index closes (000001.XSHG beside the stock 000001.XSHE), and members under the usual id column.
struct DocumentedFiles {
  TempDir dir;
  // The members are initialised in declaration order, so dir must stay declared above these paths
  // that are built from it.
  fs::path daily = dir / "daily.csv", index = dir / "index.csv", members = dir / "members.csv";
  ImportOptions options;
  DocumentedFiles() {
    // Two instruments over two days; of these columns the test counts three factors per instrument
    // and day, giving 12 factor rows.
    write_file(daily,
               "code,date,open,close,high_limit,volume\n"
               "000001.XSHE,20240102,10.40,10.52,11.44,100\n000001.XSHE,20240103,10.5,10.6,11.57,120\n"
               "600000.XSHG,20240102,7.28,7.31,8.01,300\n600000.XSHG,20240103,7.31,7.35,8.04,310\n");
    // Four index quotes under the same id column "code"; 000001.XSHG shares its digits with the
    // stock 000001.XSHE and differs only in the suffix.
    write_file(index,
               "code,date,close\n000300.XSHG,20240102,3386.35\n000300.XSHG,20240103,3378.37\n"
               "000001.XSHG,20240102,2962.28\n000001.XSHG,20240103,2967.25\n");
    // One membership interval whose empty end leaves it open.
    write_file(members, "order_book_id,index,start,end\n000001.XSHE,000300.XSHG,20240102,\n");
    // One id column for every file, though members.csv has no "code" column; the report still
    // shows order_book_id for that file.
    options.id_column = "code";
    // Each pair maps a file column to the factor name it is stored under.
    options.map = {{"open", "Open"}, {"close", "Close"}, {"high_limit", "limit_up"}};
  }
};

TEST(ImportPlan, TheOneCommandFormGivesTheDatabaseOfThreeSeparateImports) {
  DocumentedFiles files;
  // All three files go through one call with the bars file's options.
  const ImportReport report = import_files(files.dir / "one.db", {files.daily, files.index, files.members},
                                           files.options);
  ASSERT_TRUE(report.written) << problems_of(report);
  ASSERT_EQ(report.files.size(), 3u);
  const ImportedFile &daily = report.files[0], &index = report.files[1], &members = report.files[2];
  EXPECT_EQ(daily.layout, ImportLayout::bars);
  EXPECT_EQ(index.layout, ImportLayout::index_quotes);
  EXPECT_EQ(members.layout, ImportLayout::members);
  EXPECT_TRUE(daily.detected && index.detected && members.detected);
  EXPECT_EQ(daily.id_column, "code");
  EXPECT_EQ(index.id_column, "code");
  EXPECT_EQ(members.id_column, "order_book_id");
  EXPECT_EQ(daily.date_column, "date");
  // The members file has no date column, and the report gives an empty name for it.
  EXPECT_EQ(members.date_column, "");
  EXPECT_EQ(daily.mapped, files.options.map);
  EXPECT_TRUE(index.mapped.empty());  // the map names index.csv's close, and applies to bars files only
  EXPECT_EQ(report.index_rows, 4u);
  EXPECT_EQ(report.instruments, 2u);  // the index codes are no instruments

  // One by one, each file with the options that name its columns.
  const fs::path separate = files.dir / "separate.db";
  ImportOptions index_options;
  index_options.id_column = "code";
  // The three imports all write into separate.db, each adding to what the one before wrote;
  // members.csv gets default options because it has no "code" column.
  for (const auto& [file, options] : {std::pair{files.daily, files.options}, std::pair{files.index, index_options},
                                      std::pair{files.members, ImportOptions{}}}) {
    const ImportReport one = import_files(separate, {file}, options);
    ASSERT_TRUE(one.written) << problems_of(one);
  }
  EXPECT_EQ(database_rows(files.dir / "one.db"), database_rows(separate));
  // Gives 17 rows: 12 factor values, the 4 index quotes and the 1 membership interval.
  EXPECT_EQ(database_rows(separate).size(), 12u + 4u + 1u);  // 3 factors × 2 days × 2 ids, 4 quotes, 1 interval
}

TEST(ImportPlan, IndexCodesNeverShareTheInstrumentsKeys) {
  TempDir dir;
  write_file(dir / "long.csv", "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,10\n");
  write_file(dir / "index.csv",
             "order_book_id,date,close,daily_return\n000001.XSHG,20240102,2962.28,\n000001.XSHE,20240102,10,0.01\n"
             "000300,20240102,1,\n000300,20240103,1,\n");
  // Called with default options; the index file holds an XSHG code, a stock code and two rows of
  // an unsuffixed code.
  const ImportReport report = import_files(dir / "f.db", {dir / "long.csv", dir / "index.csv"}, {});
  // The code without an exchange suffix is still a problem, once.
  EXPECT_EQ(problems_of(report),
            "index.csv:4:order_book_id:000300: an id without an exchange suffix (such as 000001.XSHE); every row "
            "of this id is left out\n");
  EXPECT_EQ(report.index_rows, 2u);
}

TEST(ImportPlan, OptionsNamingNoColumnAreRefusedWithTheDatabaseByteForByte) {
  DocumentedFiles files;
  const fs::path db = files.dir / "held.db";
  // A first import creates the database, and its bytes are kept to check that each refused call
  // leaves it unchanged.
  ASSERT_TRUE(import_files(db, {files.daily}, files.options).written);
  const std::string before = read_file(db);
  // The union of the three headers in the order first seen, with close, code and date listed once.
  const std::string columns = "code, date, open, close, high_limit, volume, order_book_id, index, start, end";
  struct Case {
    const char* name;
    ImportOptions options;
    std::string message;
  };
  std::vector<Case> cases;
  // Each case starts from a copy of the working options and changes one thing.
  cases.push_back({"a renamed column", files.options, ""});
  cases.back().options.map.emplace_back("close_px", "Close");
  cases.back().message = "the map names a column that no file has: close_px=Close; the files' columns: " + columns;
  cases.push_back({"two of them", files.options, ""});
  // close is a real column, so only o and hl are named, in the plural wording.
  cases.back().options.map = {{"o", "Open"}, {"close", "Close"}, {"hl", "limit_up"}};
  cases.back().message = "the map names columns that no file has: o=Open, hl=limit_up; the files' columns: " + columns;
  cases.push_back({"the id column", files.options, ""});
  cases.back().options.id_column = "ticker";
  cases.back().message = "the id column ticker is no column of the files; their columns: " + columns;
  cases.push_back({"the date column", files.options, ""});
  cases.back().options.date_column = "day";
  cases.back().message = "the date column day is no column of the files; their columns: " + columns;
  // Every case is refused the same way whether or not dry_run is set.
  for (bool dry_run : {false, true})
    for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.options.dry_run = dry_run;
      testing::expect_error<ValueError>(
          [&] { import_files(db, {files.daily, files.index, files.members}, c.options); }, c.message);
      // No journal and identical bytes show that the refusal comes before any write.
      EXPECT_EQ(read_file(db), before);
      EXPECT_FALSE(fs::exists(files.dir / "held.db-journal"));
      // For a path that does not exist yet, neither the database nor its .partial file may be
      // created.
      testing::expect_error<ValueError>(
          [&] { import_files(files.dir / "new.db", {files.daily, files.index, files.members}, c.options); },
          c.message);
      EXPECT_FALSE(fs::exists(files.dir / "new.db"));
      EXPECT_FALSE(fs::exists(files.dir / "new.db.partial"));
    }
}

TEST(ImportPlan, AMapEntryMayNameAFactorOfALongFileAndOneThatNamesNothingIsRefusedAfterTheRead) {
  TempDir dir;
  write_file(dir / "long.csv", "order_book_id,date,factor,value\n000001.XSHE,20240102,close_px,10.5\n");
  write_file(dir / "bars.csv", "order_book_id,date,o\n000001.XSHE,20240102,10.25\n");
  ImportOptions options;
  options.map = {{"close_px", "Close"}, {"o", "Open"}};
  const ImportReport report = import_files(dir / "f.db", {dir / "long.csv", dir / "bars.csv"}, options);
  ASSERT_TRUE(report.written) << problems_of(report);
  // Each file reports only the map entries that matched it: a factor name in the long file, a
  // column in the bars file.
  EXPECT_EQ(report.files.at(0).mapped, (std::vector<std::pair<std::string, std::string>>{{"close_px", "Close"}}));
  EXPECT_EQ(report.files.at(1).mapped, (std::vector<std::pair<std::string, std::string>>{{"o", "Open"}}));
  EXPECT_EQ(database_rows(dir / "f.db"),
            (std::vector<std::string>{"'Close'|'000001.XSHE'|'2024-01-02'|10.5", "'Open'|'000001.XSHE'|'2024-01-02'|10.25"}));

  const std::string before = read_file(dir / "f.db");
  // "settle" is neither a column nor a factor, and the error lists the columns of both headers,
  // each once.
  options.map.emplace_back("settle", "Close");
  testing::expect_error<ValueError>(
      [&] { import_files(dir / "f.db", {dir / "long.csv", dir / "bars.csv"}, options); },
      "the map names a column that no file has and no long file holds as a factor: settle=Close; the files' "
      "columns: order_book_id, date, factor, value, o");
  EXPECT_EQ(read_file(dir / "f.db"), before);
}

TEST(ImportPlan, ADatabasePathHoldingAnotherFileIsRefusedUntouched) {
  TempDir dir;
  write_file(dir / "long.csv", "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,10.5\n");
  // Plain text, the SQLite header text alone, and a single byte are each refused, and the file
  // keeps its bytes.
  for (const std::string& bytes : {std::string("hello notes\n"), std::string("SQLite format 3"), std::string("S")}) {
    write_file(dir / "notes.txt", bytes);
    testing::expect_error<ValueError>([&] { import_files(dir / "notes.txt", {dir / "long.csv"}, {}); },
                                      "factor database " + (dir / "notes.txt").string() + ": not a SQLite database");
    EXPECT_EQ(read_file(dir / "notes.txt"), bytes);
    EXPECT_FALSE(fs::exists(dir / "notes.txt-journal"));
  }
  // An empty file is an empty database.
  write_file(dir / "empty.db", "");
  // A zero-length file is taken as an empty database and written to.
  EXPECT_TRUE(import_files(dir / "empty.db", {dir / "long.csv"}, {}).written);
}

TEST(ImportPlan, AConflictEchoesBothValuesAsWritten) {
  TempDir dir;
  write_file(dir / "long.csv",
             "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,27.81\n000001.XSHE,20240102,Close,27.810\n"
             "000001.XSHE,20240102,Close,27.9\n");
  const ImportReport report = import_files(dir / "f.db", {dir / "long.csv"}, {});
  EXPECT_EQ(problems_of(report),
            "long.csv:4:value:27.9: repeats the instrument, date and factor of an earlier row, which has the value "
            "27.81\n");
  EXPECT_EQ(report.repeated_rows, 1u);
}

}  // namespace
}  // namespace velmora::backtest
