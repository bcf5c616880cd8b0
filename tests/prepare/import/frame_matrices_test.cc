// Wide frames of numbers held as matrices by the frame service, against the database the import makes of
// the same frames: one table of frame sets, each read by the build's single and batch reads and through
// get_factors over several date ranges, with equal matrices and equal import reports on both roads; and
// which frames are held as matrices and which take the row checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "velmora/backtest/builder.h"
#include "velmora/backtest/frame_factor_service.h"
#include "velmora/backtest/frame_import.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora::backtest {
namespace {

using velmora::testing::TempDir;
using Texts = std::vector<std::string>;
using Numbers = std::vector<double>;
// Missing cells in the frames below are NaN.
const double nan = NaN;

Frame wide(const std::string& factor, Texts dates, std::vector<std::pair<std::string, Numbers>> ids,
           const std::string& date_column = "date") {
  // The frame is named "factors[<factor>]". Its first column holds the dates under date_column,
  // and each further column, in the given order, holds one id's values for those dates.
  Frame frame{std::string("factors[").append(factor).append("]"), ImportLayout::wide, factor, {{date_column, std::move(dates)}}};
  for (auto& [id, cells] : ids) frame.columns.push_back({id, std::move(cells)});
  return frame;
}

// A long frame under the four default column names, with values as numbers.
Frame long_rows(Texts ids, Texts dates, Texts factors, Numbers values) {
  return {"factors", ImportLayout::long_rows, "",
          {{"order_book_id", std::move(ids)}, {"date", std::move(dates)}, {"factor", std::move(factors)},
           {"value", std::move(values)}}};
}

// Texts as codes into their distinct texts, with a category no row holds and an empty cell where a text is
// empty, as pandas hands a categorical over.
CodedCells coded(const Texts& texts) {
  // Codes count from 1, because index 0 is "unused.XSHE", a category no row uses. For example,
  // {"A", "", "B", "A"} gives codes {1, -1, 2, 1} and categories {"unused.XSHE", "A", "B"}.
  CodedCells out{std::vector<std::int32_t>{}, {"unused.XSHE"}};
  auto& codes = std::get<std::vector<std::int32_t>>(out.codes);
  for (const std::string& text : texts) {
    if (text.empty()) {
      codes.push_back(-1);
      continue;
    }
    const auto found = std::find(out.categories.begin(), out.categories.end(), text);
    // The code is taken before a new text is appended, so a first-seen text gets the old size of
    // the list, which is the index it holds once appended.
    codes.push_back(static_cast<std::int32_t>(found - out.categories.begin()));
    if (found == out.categories.end()) out.categories.push_back(text);
  }
  return out;
}

// The same columns as long_rows, with the id, date and factor columns coded.
Frame coded_long_rows(Texts ids, Texts dates, Texts factors, Numbers values) {
  return {"factors", ImportLayout::long_rows, "",
          {{"order_book_id", coded(ids)}, {"date", coded(dates)}, {"factor", coded(factors)},
           {"value", std::move(values)}}};
}

// A bars frame named factors over the given columns, which may come in any order.
Frame bars(std::vector<FrameColumn> columns) { return {"factors", ImportLayout::bars, "", std::move(columns)}; }

// Close with its dates and ids out of order, a date without any value and an instrument without any.
Frame close_frame() {
  // Row 2024-01-03 is NaN in every column and 300001.XSHE is NaN in every row, so both roads must
  // drop or keep them alike.
  return wide("Close", {"2024-01-04", "2024-01-02", "2024-01-03", "2024-01-05"},
              {{"600000.XSHG", {7.5, 7.0, nan, 7.25}},
               {"000001.XSHE", {10.5, 10.0, nan, 10.25}},
               {"300001.XSHE", {nan, nan, nan, nan}}});
}

// held lists, in the order of factors, the factors for which factor_matrix answers. Every read in
// the first test goes through factors in that order.
struct Case {
  const char* name;
  std::vector<Frame> frames;
  ImportOptions options;
  Texts held;     // factors the service holds as matrices
  Texts factors;  // the factors read
};

// Default options with one change applied. The table's capture-less lambdas convert to this
// function pointer.
ImportOptions with(void (*set)(ImportOptions&)) {
  ImportOptions options;
  set(options);
  return options;
}

const std::vector<Case>& cases() {
  // Built on first call and kept afterwards. held is empty, for instance, where one factor comes
  // from two wide frames, where a date or key repeats, or where the checks refuse cells; those
  // factors are read only through the rows the import checks.
  static const std::vector<Case> all = {
      {"every kind of factor as a wide frame",
       {close_frame(),
        wide("rq_is_suspended", {"2024-01-02", "2024-01-03"}, {{"000001.XSHE", {0, 1}}, {"600000.XSHG", {1, nan}}}),
        wide("rq_get_dividend", {"2024-01-03"}, {{"000001.XSHE", {0.5}}, {"600000.XSHG", {nan}}}),
        wide("split_coefficient_to", {"2024-01-04"}, {{"600000.XSHG", {1.5}}}),
        wide("rq_industry_exposure_new", {"2024-01-02", "2024-01-04"}, {{"000001.XSHE", {3, -4}}})},
       with([](ImportOptions& o) { o.dividend_per_share = o.split_as_ratio = true; }),
       {"Close", "rq_is_suspended", "rq_get_dividend", "split_coefficient_to", "rq_industry_exposure_new"},
       {"Close", "rq_is_suspended", "rq_get_dividend", "split_coefficient_to", "rq_industry_exposure_new"}},
      {"dates in a format of the options, the factor named by the map",
       {wide("px", {"03.01.2024", "02.01.2024"}, {{"000001.XSHE", {2, 1}}}, "day")},
       with([](ImportOptions& o) {
         // The dates are day.month.year under a column named day. The frame's factor px becomes
         // Close through the map, so it is held as Close.
         o.date_format = "%d.%m.%Y";
         o.date_column = "day";
         o.map = {{"px", "Close"}};
       }),
       {"Close"},
       {"Close"}},
      {"a long frame beside: the wide factor it does not give is held",
       {close_frame(), wide("Open", {"2024-01-02"}, {{"000001.XSHE", {9.5}}}),
        long_rows({"000001.XSHE", "600000.XSHG"}, {"2024-01-03", "2024-01-03"}, {"Open", "Open"}, {9.75, 6.5})},
       {},
       {"Close"},
       {"Close", "Open"}},
      {"the factor in two wide frames",
       {close_frame(), wide("Close", {"2024-01-08"}, {{"000001.XSHE", {11}}, {"600001.XSHG", {3}}})},
       {},
       {},
       {"Close"}},
      {"a date given twice, with the same value",
       {wide("Close", {"2024-01-02", "2024-01-03", "20240102"}, {{"000001.XSHE", {1, 2, 1}}})},
       {},
       {},
       {"Close"}},
      {"Close beside memberships, which are expanded over its dates",
       {close_frame(), wide("Open", {"2024-01-02"}, {{"000001.XSHE", {9.5}}}),
        {"members", ImportLayout::members, "",
         {{"order_book_id", Texts{"000001.XSHE"}}, {"index", Texts{"000300.XSHG"}}, {"start", Texts{"2024-01-03"}}}}},
       {},
       {"Open"},
       {"Close", "Open", "rq_index_components_new_000300.XSHG"}},
      {"cells the checks refuse, kept out under skip_bad",
       {wide("Close", {"2024-01-02", "2024-01-03"}, {{"000001.XSHE", {0, 2}}, {"600000.XSHG", {1, -1}}}),
        wide("Open", {"2024-01-02"}, {{"000001.XSHE", {std::numeric_limits<double>::infinity()}}, {"600000.XSHG", {4}}}),
        wide("High", {"2024-01-02", "2024-01-03"}, {{"000001.XSHE", {-0.0, 2}}}),
        wide("rq_is_suspended", {"2024-01-02"}, {{"000001.XSHE", {2}}}),
        wide("Low", {"2024-01-02"}, {{"000001", {1}}, {"600000.XSHG", {4}}})},
       with([](ImportOptions& o) { o.skip_bad = true; }),
       {},
       {"Close", "Open", "High", "rq_is_suspended", "Low"}},
      {"a long frame of every kind of factor, its ids, dates and factors coded",
       {coded_long_rows({"600000.XSHG", "000001.XSHE", "000001.XSHE", "600000.XSHG", "000001.XSHE", "600000.XSHG",
                         "000001.XSHE", "300001.XSHE", "000001.XSHE", "600000.XSHG", "600000.XSHG"},
                        {"2024-01-04", "2024-01-02", "2024-01-03", "2024-01-02", "2024-01-02", "2024-01-03",
                         "2024-01-03", "2024-01-05", "2024-01-04", "2024-01-05", "2024-01-04"},
                        {"Close", "Close", "Close", "Close", "rq_is_suspended", "rq_is_suspended",
                         "rq_get_dividend", "Close", "rq_industry_exposure_new", "split_coefficient_to",
                         "rq_get_dividend"},  // dividends and splits converted in different counts
                        {7.5, 10.0, 10.5, 7.0, 1, 0, 0.5, nan, -4, 1.5, 0.25})},
       with([](ImportOptions& o) { o.dividend_per_share = o.split_as_ratio = true; }),
       {"Close", "rq_is_suspended", "rq_get_dividend", "rq_industry_exposure_new", "split_coefficient_to"},
       {"Close", "rq_is_suspended", "rq_get_dividend", "rq_industry_exposure_new", "split_coefficient_to"}},
      {"a long frame of texts, one day in two spellings, the factors named by the map and factor_name",
       {{"factors", ImportLayout::long_rows, "",
         {{"day", Texts{"03.01.2024", " 02.01.2024", "02.01.2024", "03.01.2024"}},
          {"sid", Texts{"000001.XSHE", "000001.XSHE", "600000.XSHG", "600000.XSHG"}},
          {"factor_name", Texts{"px", "px", "px", "Open"}},
          {"value", Numbers{2, 1, 3, 4}}}}},
       with([](ImportOptions& o) {
         // Here the map renames values of the factor_name column rather than a header. "
         // 02.01.2024", with its leading space, and "02.01.2024" are the same day.
         o.date_format = "%d.%m.%Y";
         o.date_column = "day";
         o.id_column = "sid";
         o.map = {{"px", "Close"}};
       }),
       {"Close", "Open"},
       {"Close", "Open"}},
      {"a bars frame: a mapped column, a known one, one left out",
       {bars({{"px", Numbers{2, 3, nan}},
              {"order_book_id", coded({"000001.XSHE", "600000.XSHG", "000001.XSHE"})},
              {"date", Texts{"2024-01-02", "2024-01-02", "2024-01-03"}},
              {"Open", Numbers{1.5, nan, 2.5}},
              {"turnover", Numbers{9, 9, 9}}})},
       with([](ImportOptions& o) { o.map = {{"px", "Close"}}; }),
       {"Close", "Open"},
       {"Close", "Open"}},
      {"a long frame repeating a key with the same value",
       {long_rows({"000001.XSHE", "000001.XSHE", "000001.XSHE"}, {"2024-01-02", "20240102", "2024-01-03"},
                  {"Close", "Close", "Close"}, {1, 1, 2})},
       {},
       {},
       {"Close"}},
      {"a bars frame giving one factor in two columns, the key repeated with another value",
       {bars({{"order_book_id", Texts{"000001.XSHE"}},
              {"date", Texts{"2024-01-02"}},
              {"px", Numbers{1}},
              {"Close", Numbers{2}}})},
       with([](ImportOptions& o) {
         // px and Close both give Close for the same key, with values 1 and 2. skip_bad lets the
         // import go on, and Close is not held.
         o.map = {{"px", "Close"}};
         o.skip_bad = true;
       }),
       {},
       {"Close"}},
      {"long frames the checks refuse in part, kept out under skip_bad",
       {long_rows({"000001.XSHE", "600000.XSHG"}, {"2024-01-02", "2024-01-02"}, {"Close", "Close"}, {0, 2}),
        coded_long_rows({"000001.XSHE", ""}, {"2024-01-02", "2024-01-03"}, {"Open", "Open"}, {1, 2}),
        long_rows({"000001.XSHE", "600000"}, {"2024-01-02", "2024-01-02"}, {"High", "High"}, {1, 2}),
        long_rows({"000001.XSHE", "000001.XSHE"}, {"2024-01-02", "2024-13-01"}, {"Low", "Low"}, {1, 2}),
        long_rows({"000001.XSHE", "000001.XSHE"}, {"2024-01-02", "2024-01-03"}, {"Volume", "Clsoe"}, {1, 2}),
        long_rows({"000001.XSHE", "000001.XSHG"}, {"2024-01-02", "2024-01-02"},
                  {"rq_is_suspended", "rq_is_suspended"}, {1, 1})},
       with([](ImportOptions& o) { o.skip_bad = true; }),
       {},
       {"Close", "Open", "High", "Low", "Volume", "rq_is_suspended"}},
      {"a long frame of text values, read as rows",
       {{"factors", ImportLayout::long_rows, "",
         {{"order_book_id", Texts{"000001.XSHE", "000001.XSHE"}}, {"date", Texts{"2024-01-02", "2024-01-02"}},
          {"factor", Texts{"Close", "rq_industry_exposure_new"}}, {"value", Texts{"10.5", "Banks"}}}}},
       {},
       {},
       {"Close", "rq_industry_exposure_new"}},
      {"an id whose key another frame's id took",
       {wide("Close", {"2024-01-02"}, {{"000001.XSHE", {1}}}), wide("Open", {"2024-01-02"}, {{"000001.XSHG", {2}}})},
       with([](ImportOptions& o) { o.skip_bad = true; }),
       {"Close"},
       {"Close", "Open"}},
  };
  return all;
}

// The ranges a build asks for: open, one day, a start between dates, an end before every date, a range that
// leaves an instrument without values.
const std::vector<std::pair<std::string, std::string>> RANGES = {
    {"20000101", "20301231"}, {"20240103", "20240103"}, {"20240103", "20240105"},
    {"20000101", "20231231"}, {"20240104", "20240131"}};

// Column labels go on the first line, then each row's label and values. Used only in failure
// messages.
std::string shown(const WideMatrix& m) {
  std::ostringstream out;
  for (const auto& label : m.column_labels()) out << " " << label;
  for (std::size_t r = 0; r < m.rows(); ++r) {
    out << "\n" << m.row_labels()[r];
    for (std::size_t c = 0; c < m.cols(); ++c) out << " " << m.value(r, c);
  }
  return out.str();
}

// Compares the report the service built with the import's, field by field and through the warning
// messages. The problem list itself is compared only by count and through those messages.
void expect_same_reports(const ImportReport& held, const ImportReport& imported) {
  EXPECT_EQ(held.problem_count, imported.problem_count);
  EXPECT_EQ(held.new_rows, imported.new_rows);
  EXPECT_EQ(held.repeated_rows, imported.repeated_rows);
  EXPECT_EQ(held.instruments, imported.instruments);
  EXPECT_EQ(held.factor_rows, imported.factor_rows);
  EXPECT_EQ(held.first_date, imported.first_date);
  EXPECT_EQ(held.last_date, imported.last_date);
  EXPECT_EQ(held.notes, imported.notes);
  ASSERT_EQ(held.files.size(), imported.files.size());
  for (std::size_t f = 0; f < held.files.size(); ++f) EXPECT_EQ(held.files[f].records, imported.files[f].records);
  std::vector<std::string> held_warnings, imported_warnings;
  for (const auto& w : import_warnings(held)) held_warnings.push_back(w.message);
  for (const auto& w : import_warnings(imported)) imported_warnings.push_back(w.message);
  EXPECT_EQ(held_warnings, imported_warnings);
}

TEST(FrameMatrices, HeldMatricesReadAsTheImportedDatabaseReads) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case is imported into a database and also handed to a FrameFactorService. The two must
    // report alike, and every read below must give identical matrices from either.
    const ImportReport imported = import_frames(dir / "frames.db", c.frames, c.options);
    auto frames = std::make_shared<FrameFactorService>(c.frames, c.options);
    auto database = std::make_shared<SqliteFactorService>(dir / "frames.db");
    expect_same_reports(frames->report(), imported);

    Texts held;
    for (const auto& factor : c.factors)
      if (frames->factor_matrix(factor, std::nullopt, std::nullopt)) held.push_back(factor);
    EXPECT_EQ(held, c.held);

    for (const auto& [start, end] : RANGES) {
      SCOPED_TRACE(::testing::Message() << start << ".." << end);
      // A fresh builder for each range, so each range's reads ask for that range's start and end.
      GroupPreparedDataBuilder builder(start, end);
      const std::optional<std::string> from = query_date(start), to = query_date(end);
      // Installs the service for the scope and reads every factor four ways: singly, as one batch,
      // by get_factors for one factor, and by get_factors for all. The result holds four runs of
      // c.factors in that order, so entry m is factor m % size in read m / size, as the failure
      // message prints.
      auto read = [&](const std::shared_ptr<FactorService>& service) {
        ScopedFactorService installed(service);
        std::vector<WideMatrix> matrices;
        for (const auto& factor : c.factors) matrices.push_back(builder._read_normal_factor_matrix(factor));
        const MatrixMap batch = builder._read_normal_factor_batch(c.factors);
        for (const auto& factor : c.factors) matrices.push_back(*batch.find(factor));
        // get_factors as a caller outside a build sees it: one factor, then all in one answer.
        for (const auto& factor : c.factors) {
          const auto answer = service->get_factors(factor, from, to);
          // An empty answer is passed on as a null pointer, and the resulting map is dereferenced
          // for the factor as in the other reads.
          matrices.push_back(*GroupPreparedDataBuilder::_vm_factors_to_matrices(answer ? &*answer : nullptr, {factor})
                                  .find(factor));
        }
        const auto answer = service->get_factors(c.factors, from, to);
        const MatrixMap all = GroupPreparedDataBuilder::_vm_factors_to_matrices(answer ? &*answer : nullptr, c.factors);
        for (const auto& factor : c.factors) matrices.push_back(*all.find(factor));
        return matrices;
      };
      // Both services are read with the same builder and range, so any difference comes from the
      // service alone.
      const std::vector<WideMatrix> from_frames = read(frames), from_database = read(database);
      ASSERT_EQ(from_frames.size(), from_database.size());
      for (std::size_t m = 0; m < from_frames.size(); ++m)
        EXPECT_TRUE(identical(from_frames[m], from_database[m]))
            << c.factors[m % c.factors.size()] << " read " << m / c.factors.size() << ":" << shown(from_frames[m])
            << "\nagainst" << shown(from_database[m]);
    }
  }
}

TEST(FrameMatrices, HeldFrameCellsAreReadInPlaceAndOutliveTheFrames) {
  // Numbers the caller owns are read where they are; the service keeps its own copy.
  std::vector<double> owned = {10, 11};
  std::shared_ptr<FrameFactorService> service;
  {
    Frame frame{"factors[Close]", ImportLayout::wide, "Close",
                {{"date", Texts{"2024-01-02", "2024-01-03"}}, {"000001.XSHE", std::span<const double>(owned)}}};
    service = std::make_shared<FrameFactorService>(std::vector<Frame>{frame}, ImportOptions{});
  }
  // Overwritten after the frame is gone; the reads below still expect the old 10 and 11.
  owned.assign(2, -1.0);
  const auto matrix = service->factor_matrix("Close", std::nullopt, std::nullopt);
  ASSERT_TRUE(matrix.has_value());
  ASSERT_EQ(matrix->rows(), 2u);
  EXPECT_EQ(matrix->value(0, 0), 10);
  EXPECT_EQ(matrix->value(1, 0), 11);
  // Both dates give a value, so the report counts two new rows.
  EXPECT_EQ(service->report().new_rows, 2u);
}

}  // namespace
}  // namespace velmora::backtest
