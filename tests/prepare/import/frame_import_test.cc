// The import of frames held in memory, against the import of the same data as a CSV file: one table of bad
// inputs run on both roads with equal reports and equal databases; number cells read as their texts; the
// factor service over frames refusing problems, keeping good rows under skip_bad, and removing its database.

#include "velmora/backtest/frame_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expect_error.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/backtest/frame_factor_service.h"
#include "velmora/errors.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// One kind of input, written both as a CSV file and as a frame of text columns with the same
// header and cells; the first test runs it once with skip_bad off and once with it on. Every row
// needs at least as many cells as the header has names, since text_frame reads row[col] for each
// header column.
struct Case {
  const char* name;
  ImportLayout layout;
  std::string factor;  // wide: the factor of the file and of the frame
  std::vector<std::string> header;
  Rows rows;
  ImportOptions options;
};

// Quotes a cell only when it holds a comma or a double quote, and doubles each quote inside. So
// "1,604.00" reaches the reader as one field instead of splitting the row, and a"b becomes "a""b".
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

fs::path write_csv(const fs::path& path, const std::vector<std::string>& header, const Rows& rows) {
  Rows lines{header};
  lines.insert(lines.end(), rows.begin(), rows.end());
  std::string text;
  for (const auto& line : lines) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      if (c) text += ',';
      text += csv_field(line[c]);
    }
    text += "\n";
  }
  testing::write_file(path, text);
  return path;
}

// The rows as a frame of text columns, named as the file is so that notes naming it read alike.
Frame text_frame(const std::string& name, const Case& c) {
  Frame frame{name, c.layout, c.factor, {}};
  // Transposes rows into columns: column col collects row[col] from each row in order, so frame
  // row i holds the cells of file line i + 1.
  for (std::size_t col = 0; col < c.header.size(); ++col) {
    std::vector<std::string> cells;
    for (const auto& row : c.rows) cells.push_back(row[col]);
    frame.columns.push_back({c.header[col], std::move(cells)});
  }
  return frame;
}

// Flattens both tables the import writes into "cell|cell|" lines for comparison. A database that
// was never created yields no lines, so two imports that both refused compare equal. Doubles pass
// through std::to_string, which keeps six decimals, so values compare only to that precision.
std::vector<std::string> database_rows(const fs::path& db) {
  std::vector<std::string> out;
  if (!fs::exists(db)) return out;
  // Each query orders by its key columns, so rows compare in the same order whatever order the two
  // roads inserted them in.
  for (const char* sql : {"SELECT factor, order_book_id, date, value FROM factor_values ORDER BY 1, 2, 3",
                          "SELECT order_book_id, date, close, daily_return FROM index_daily ORDER BY 1, 2"}) {
    for (const auto& row : testing::query_rows(db, sql)) {
      std::string line;
      for (const Cell& cell : row) {
        // A cell of any other kind adds only the separator, so the later cells of the line keep
        // their positions.
        if (const auto* text = std::get_if<std::string>(&cell))
          line += *text;
        else if (const auto* number = std::get_if<double>(&cell))
          line += std::to_string(*number);
        else if (const auto* integer = std::get_if<std::int64_t>(&cell))
          line += std::to_string(*integer);
        line += "|";
      }
      out.push_back(line);
    }
  }
  return out;
}

// Everything a report says; `header_lines` is added to the lines, so that a frame's row (0 for the frame as
// a whole) reads as the line of a file with a header (1 for the header).
std::vector<std::string> said(const ImportReport& report, std::size_t header_lines) {
  std::vector<std::string> out;
  for (const auto& p : report.problems)
    out.push_back(p.file + ":" + std::to_string(p.line + header_lines) + ":" + p.column + ":" + p.value + ": " +
                  p.problem);
  // One summary line of every count, the date span and whether the import wrote. A difference
  // between the two roads in any of these fails the comparison along with the problems; per-factor
  // counts and notes follow in the report's order.
  out.push_back("count " + std::to_string(report.problem_count) + " new " + std::to_string(report.new_rows) +
                " repeated " + std::to_string(report.repeated_rows) + " index " + std::to_string(report.index_rows) +
                " instruments " + std::to_string(report.instruments) + " " + report.first_date + ".." +
                report.last_date + " written " + std::to_string(report.written));
  for (const auto& [factor, count] : report.factor_rows) out.push_back(factor + " " + std::to_string(count));
  for (const auto& note : report.notes) out.push_back("note " + note);
  return out;
}

// Headers for the long, bars and index layouts. BARS carries px, which with_map reads as Close,
// beside the industry, dividend and volume columns.
const std::vector<std::string> LONG = {"order_book_id", "date", "factor", "value"};
const std::vector<std::string> BARS = {"order_book_id",   "date",  "px", "rq_industry_exposure_new",
                                       "rq_get_dividend", "volume"};
const std::vector<std::string> INDEX = {"order_book_id", "date", "close", "daily_return"};

// Options for the bars case: the px column is read as Close, and dividends are read per share.
ImportOptions with_map() {
  ImportOptions options;
  options.map = {{"px", "Close"}};
  options.dividend_per_share = true;
  return options;
}

// The first test runs the cases in this order. Later tests pick CASES[0] to CASES[3] by position,
// so inserting a case ahead of them changes what they check.
const std::vector<Case> CASES = {
    {"text closes with a thousands separator",
     ImportLayout::long_rows,
     "",
     LONG,
     {{"000001.XSHE", "20240102", "Close", "1,604.00"},
      {"000001.XSHE", "20240103", "Close", "1604.5"},
      {"000002.XSHE", "20240103", "Close", "1,7"}},
     {}},
    {"an unknown factor",
     ImportLayout::long_rows,
     "",
     LONG,
     {{"000001.XSHE", "20240102", "close", "10"}, {"000001.XSHE", "20240102", "Open", "9.5"}},
     {}},
    {"a value column under another name",
     ImportLayout::long_rows,
     "",
     {"order_book_id", "date", "factor", "px"},
     {{"000001.XSHE", "20240102", "Close", "10"}},
     {}},
    {"index codes without the exchange suffix",
     ImportLayout::index_quotes,
     "",
     INDEX,
     {{"000300", "20240102", "3500", ""},
      {"000300.XSHG", "20240102", "3400", ""},
      {"000300.XSHG", "20240103", "", "0.01"},
      {"000905.XSHG", "2024-01-03", "0", ""}},
     {}},
    {"bars with a map, text industry codes and dividends per share",
     ImportLayout::bars,
     "",
     BARS,
     {{"000001.XSHE", "20240102", "10", "J66", "0.3", "100"},
      {"000001.XSHE", "20240103", "10.5", "J66", "", "120"},
      {"600000.XSHG", "20240103", "7", "C39", "nan", "50"},
      {"600000.XSHG", "20240104", "7.1", "17", "x", ""}},
     with_map()},
    {"a wide frame under a misspelt factor",
     ImportLayout::wide,
     "close",
     {"date", "000001.XSHE", "600000"},
     {{"20240102", "10", "7"}},
     {}},
    {"a wide frame with a bad date, a flag and a price of zero",
     ImportLayout::wide,
     "Close",
     {"date", "000001.XSHE", "600000.XSHG"},
     {{"2024-13-01", "10", "7"}, {"20240103", "0", ""}, {"20240104", "NaN", "7"}},
     {}},
    {"suspension flags",
     ImportLayout::long_rows,
     "",
     LONG,
     {{"000001.XSHE", "20240102", "rq_is_suspended", "1"},
      {"000001.XSHE", "20240103", "rq_is_suspended", "0"},
      {"000001.XSHE", "20240104", "rq_is_suspended", "yes"},
      {"000001.XSHE", "20240104", "rq_is_suspended", "true"}},
     {}},
    {"a repeated row with another value",
     ImportLayout::long_rows,
     "",
     LONG,
     {{"000001.XSHE", "20240102", "Close", "10"},
      {"000001.XSHE", "20240102", "Close", "10"},
      {"000001.XSHE", "20240102", "Close", "11"}},
     {}},
    {"membership intervals",
     ImportLayout::members,
     "",
     {"order_book_id", "index", "start", "end"},
     {{"000001.XSHE", "000300.XSHG", "20240101", ""},
      {"000002.XSHE", "000300.XSHG", "20240105", "20240101"},
      {"000003.XSHE", "000300", "20240101", ""}},
     {}},
};

TEST(FrameImport, EachBadInputIsReportedAsTheImportOfTheSameFileReportsIt) {
  for (const Case& c : CASES) {
    // Both values of skip_bad: skip_bad decides whether good rows are written beside the problems,
    // and the two roads must agree on the database either way.
    for (bool skip_bad : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (skip_bad ? " (skip_bad)" : ""));
      TempDir dir;
      ImportOptions options = c.options;
      options.skip_bad = skip_bad;
      // The file's layout named, as a frame's is; a members file goes with a long file of closes, each
      // telling its layout by its header.
      options.layout = c.layout == ImportLayout::members ? ImportLayout::automatic : c.layout;
      options.factor = c.factor;
      const fs::path file = write_csv(dir / "input.csv", c.header, c.rows);
      // Membership needs trading days: both roads read the same Close rows first.
      const Case closes{"closes",
                        ImportLayout::long_rows,
                        "",
                        LONG,
                        {{"000001.XSHE", "20240102", "Close", "10"}, {"000001.XSHE", "20240103", "Close", "10"}},
                        {}};
      const fs::path closes_file = write_csv(dir / "closes.csv", closes.header, closes.rows);
      std::vector<fs::path> files{file};
      // The frame is named with the file's path, so each problem's file field reads the same on
      // both roads.
      std::vector<Frame> frames{text_frame(file.string(), c)};
      // The closes go first in both lists, so the trading days are read before the membership
      // intervals that need them.
      if (c.layout == ImportLayout::members) {
        files.insert(files.begin(), closes_file);
        frames.insert(frames.begin(), text_frame(closes_file.string(), closes));
      }
      // Each road writes its own database in the same directory, so the two can be compared
      // afterwards.
      const ImportReport from_file = import_files(dir / "file.db", files, options);
      const ImportReport from_frames = import_frames(dir / "frames.db", frames, options);
      EXPECT_EQ(said(from_frames, 1), said(from_file, 0));
      EXPECT_EQ(database_rows(dir / "frames.db"), database_rows(dir / "file.db"));
    }
  }
}

TEST(FrameImport, ProblemsAreThoseExpectedOfEachCase) {
  // The equality above would hold for two roads equally wrong: the problems themselves, for a few cases.
  TempDir dir;
  // CASES[0] with default options, so skip_bad is off. "1,604.00" and "1,7" are refused and
  // "1604.5" is not, giving two problems, the first on frame row 1. With problems and no skip_bad
  // nothing is written and no database file appears.
  const ImportReport text = import_frames(dir / "a.db", {text_frame("factors", CASES[0])}, {});
  ASSERT_EQ(text.problem_count, 2u);
  EXPECT_EQ(text.problems[0].line, 1u);
  EXPECT_EQ(text.problems[0].column, "value");
  EXPECT_EQ(text.problems[0].value, "1,604.00");
  EXPECT_EQ(text.problems[0].problem, "not a number");
  EXPECT_FALSE(text.written);
  EXPECT_FALSE(fs::exists(dir / "a.db"));

  // The factor "close" differs from the known Close only in case, which draws the suggestion. The
  // Open row gives no problem, so the count is one.
  const ImportReport unknown = import_frames(dir / "b.db", {text_frame("factors", CASES[1])}, {});
  ASSERT_EQ(unknown.problem_count, 1u);
  EXPECT_EQ(unknown.problems[0].problem, "an unknown factor (did you mean Close?)");

  const ImportReport missing = import_frames(dir / "c.db", {text_frame("factors", CASES[2])}, {});
  ASSERT_EQ(missing.problem_count, 1u);
  EXPECT_EQ(missing.problems[0].line, 0u);
  EXPECT_EQ(missing.problems[0].column, "value");
  EXPECT_EQ(missing.problems[0].problem, "the long layout needs this column");

  // The first problem of the index case is the code with no exchange suffix. Later rows of the
  // case may add more problems, hence at least one rather than exactly one.
  const ImportReport bare = import_frames(dir / "d.db", {text_frame("index_daily", CASES[3])}, {});
  ASSERT_GE(bare.problem_count, 1u);
  EXPECT_EQ(bare.problems[0].value, "000300");
  EXPECT_EQ(bare.problems[0].column, "order_book_id");
}

TEST(FrameImport, NumberCellsAreReadAsTheirTexts) {
  TempDir dir;
  // A plain value, NaN, a small exponent, and a sum whose shortest exact text needs seventeen
  // digits.
  const std::vector<double> closes{10.25, std::nan(""), 1e-7, 0.1 + 0.2};
  Frame numbers{
      "Close",
      ImportLayout::wide,
      "Close",
      {{"date", std::vector<std::string>{"20240102", "20240103", "20240104", "20240105"}}, {"000001.XSHE", closes}}};
  Frame texts = numbers;
  // The same cells as texts, with NaN given as an empty cell. Equal reports show that number cells
  // are checked as these texts are.
  texts.columns[1].cells = std::vector<std::string>{"10.25", "", "1e-07", "0.30000000000000004"};
  const ImportReport from_numbers = import_frames(dir / "n.db", {numbers}, {});
  const ImportReport from_texts = import_frames(dir / "t.db", {texts}, {});
  EXPECT_EQ(said(from_numbers, 0), said(from_texts, 0));
  // Only three rows are stored, as the NaN cell on 2024-01-03 is empty. Ordered by date, stored[2]
  // is 2024-01-05, the 0.1 + 0.2 close.
  EXPECT_EQ(from_numbers.new_rows, 3u);
  const auto stored = testing::query_rows(dir / "n.db", "SELECT value FROM factor_values ORDER BY date");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(std::get<double>(stored[2][0]), 0.1 + 0.2);  // bit for bit, not rounded through a short text

  // A zero price among numbers is a problem as its text is.
  numbers.columns[1].cells = std::vector<double>{0, 1, 2, 3};
  const ImportReport zero = import_frames(dir / "z.db", {numbers}, {});
  ASSERT_EQ(zero.problem_count, 1u);
  EXPECT_EQ(zero.problems[0].value, "0");
}

TEST(FrameImport, ColumnsOfDifferentLengthsAreRefusedBeforeAnyRead) {
  TempDir dir;
  // The first column has one cell and value has two. The refusal states both counts, measured
  // against the first column, and comes before any database is made.
  Frame frame{"factors",
              ImportLayout::long_rows,
              "",
              {{"order_book_id", std::vector<std::string>{"000001.XSHE"}}, {"value", std::vector<double>{1, 2}}}};
  testing::expect_error<ValueError>(
      [&] { import_frames(dir / "f.db", {frame}, {}); },
      "the frame factors has columns of different lengths: value has 2 cells, the first column 1");
  EXPECT_FALSE(fs::exists(dir / "f.db"));
}

TEST(FrameImport, CodesOutsideTheirListAreRefusedBeforeAnyRead) {
  // The last code of a list of two is 1; -1 is an empty cell, read without a problem of its own; an empty
  // list has no code 0.
  for (const auto& [code, categories] : std::vector<std::pair<std::int32_t, std::vector<std::string>>>{
           {2, {"000001.XSHE", "600000.XSHG"}}, {7, {"000001.XSHE", "600000.XSHG"}}, {0, {}}}) {
    TempDir dir;
    // With two categories, codes 0 and -1 are valid and come before the bad code, so the check
    // must read on to the third cell. With no categories even code 0 is out of range, so only -1
    // comes before it. The message gives the code and the list size, e.g. "7 of 2 texts".
    const std::vector<std::int32_t> codes =
        categories.empty() ? std::vector<std::int32_t>{-1, code} : std::vector<std::int32_t>{0, -1, code};
    const CodedCells ids{codes, categories};
    Frame frame{"factors",
                ImportLayout::long_rows,
                "",
                {{"order_book_id", ids}, {"value", std::vector<double>(codes.size(), 1.0)}}};
    testing::expect_error<ValueError>(
        [&] { import_frames(dir / "f.db", {frame}, {}); },
        "the frame factors has a code outside its list in column order_book_id: " + std::to_string(code) + " of " +
            std::to_string(categories.size()) + " texts");
    EXPECT_FALSE(fs::exists(dir / "f.db"));
  }
}

TEST(FrameImport, ProblemWarningsCountEachKindWithItsFirstExample) {
  TempDir dir;
  // The two refused cells of CASES[0] share a column and a kind. They fold into one warning that
  // counts 2 and quotes the first, row 1 of frame factors.
  const ImportReport report = import_frames(dir / "w.db", {text_frame("factors", CASES[0])}, {});
  const std::vector<DataWarning> warnings = import_warnings(report);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, "import_problem");
  EXPECT_EQ(warnings[0].subject, "value");
  EXPECT_EQ(warnings[0].message, "2 cells of column value: not a number (first: factors row 1, \"1,604.00\")");
}

TEST(FrameFactorService, RefusesProblemsKeepsGoodRowsUnderSkipBadAndRemovesItsDatabase) {
  const Frame frame = text_frame("factors", CASES[0]);
  // Without skip_bad, problems stop the service's constructor with a DataWarningsError carrying
  // the same single warning.
  try {
    FrameFactorService refused({frame}, {});
    ADD_FAILURE() << "frames with problems were taken";
  } catch (const DataWarningsError& error) {
    ASSERT_EQ(error.warnings().size(), 1u);
    EXPECT_EQ(error.warnings()[0].kind, "import_problem");
  }
  // Under skip_bad the service keeps the one good row, 1604.5 for 000001.XSHE, still reports the
  // warning, and keeps its database at a path that exists while the service lives.
  ImportOptions options;
  options.skip_bad = true;
  fs::path database;
  {
    FrameFactorService service({frame}, options);
    database = service.database();
    EXPECT_TRUE(fs::exists(database));
    EXPECT_EQ(service.warnings().size(), 1u);
    const auto answer = service.get_factors(std::string("Close"), std::nullopt, std::nullopt);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->num_rows(), 1u);
  }
  // Destroying the service removes the directory that held its database, not only the file.
  EXPECT_FALSE(fs::exists(database.parent_path()));
}

}  // namespace
}  // namespace velmora::backtest
