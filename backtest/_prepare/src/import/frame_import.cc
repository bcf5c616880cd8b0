/*
 * Feeds in-memory frames through the same row checks as a file import, one frame at a time, into a
 * factor database. import_frames_taking first rejects category codes beyond their category lists.
 * For each frame it then either lets a caller-supplied taker claim it or reads it with
 * FrameReader, whose layout readers turn cells into text and hand them to ImportRows as factor
 * values, index quotes or membership intervals. After the last frame the rows are finished, and
 * the database is told whether to keep what was written. import_warnings condenses a report's
 * problems into one warning per problem and column.
 */
#include "velmora/backtest/frame_import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "import/factor_database.h"
#include "import/factor_names.h"
#include "import/frame_reader.h"
#include "import/import_rows.h"
#include "messages/frame_import.h"
#include "messages/import.h"
#include "velmora/errors.h"

namespace velmora::backtest {

namespace {

using import::ImportRows;
using import::Place;
using import::cell_text;
using import::frame_summary;

// One frame read through the import's row checks, column by column as a file is read field by field.
class FrameReader {
 public:
  // Every column must have the first column's length. A mismatch throws ValueError instead of
  // being recorded as a row problem. A frame with no columns has length 0.
  FrameReader(const Frame& frame, const ImportOptions& options, ImportRows& rows)
      : frame_(frame), options_(options), rows_(rows), length_(frame.columns.empty() ? 0 : frame.columns[0].size()) {
    for (const FrameColumn& column : frame.columns) {
      if (column.size() != length_)
        throw ValueError(messages::frame_lengths(frame.name, column.name, column.size(), length_));
    }
  }

  ImportedFile read() {
    switch (frame_.layout) {
      // An automatic layout cannot be settled for a frame, so it is recorded as a single problem
      // and no cells are read.
      case ImportLayout::automatic:
        rows_.problem({frame_.name, 0, ""}, "", messages::NO_FRAME_LAYOUT);
        break;
      case ImportLayout::long_rows:
        long_rows();
        break;
      case ImportLayout::wide:
        wide();
        break;
      case ImportLayout::bars:
        bars();
        break;
      case ImportLayout::index_quotes:
        index_quotes();
        break;
      case ImportLayout::members:
        members();
        break;
    }
    // The summary is returned even when a layout reader stopped early on a missing column.
    return frame_summary(frame_, options_);
  }

 private:
  // Returns the first column with the name; a later duplicate is never found.
  std::optional<std::size_t> column(std::string_view name) const {
    for (std::size_t c = 0; c < frame_.columns.size(); ++c)
      if (frame_.columns[c].name == name) return c;
    return std::nullopt;
  }

  // A missing column is recorded once, as a problem at row 0 that names the column and the layout.
  std::optional<std::size_t> required(std::string_view name) {
    auto position = column(name);
    if (!position)
      rows_.problem({frame_.name, 0, name}, "", messages::missing_column(import_layout_name(frame_.layout)));
    return position;
  }

  // The text of a number cell lives until the next call.
  std::string_view cell(std::size_t c, std::size_t row) { return cell_text(frame_.columns[c], row, buffer_); }

  // Data rows are numbered from 1, leaving 0 for problems about the frame or its column names.
  Place at(std::size_t c, std::size_t row) const { return {frame_.name, row + 1, frame_.columns[c].name}; }
  // read_date overwrites date_, so date_text is valid only until the next read_date.
  bool read_date(std::size_t c, std::size_t row) { return rows_.date(at(c, row), cell(c, row), date_); }
  std::string_view date_text() const { return {date_, 10}; }
  const std::string& name_of(std::size_t c) const { return frame_.columns[c].name; }

  void long_rows() {
    auto id = required(options_.id_column), day = required(options_.date_column), value = required("value");
    // A "factor_name" column is preferred. Only when it is absent is "factor" required, so if both
    // are missing the problem is reported under "factor".
    auto factor = column("factor_name") ? column("factor_name") : required("factor");
    if (!id || !day || !value || !factor) return;
    for (std::size_t row = 0; row < length_; ++row) {
      // The factor cell is checked before the id and the date, so its problem is recorded even on
      // a row whose id or date fails.
      const std::string* name = rows_.factor(at(*factor, row), cell(*factor, row));
      // The id is copied out because cell() reuses buffer_, and reading a date or value cell next
      // would overwrite the text of a number id.
      instrument_.assign(cell(*id, row));
      // The chain stops at the first failed check, so a row with a bad id records no date problem.
      if (rows_.instrument(at(*id, row), instrument_) && read_date(*day, row) && name)
        rows_.value(at(*value, row), *name, instrument_, date_text(), cell(*value, row));
    }
  }

  // Every column except the date column names an instrument and is checked once, at row 0. Each
  // row then gives one value per usable column for the frame's single factor.
  void wide() {
    auto day = required(options_.date_column);
    const std::string* name = rows_.factor({frame_.name, 0, ""}, frame_.factor);
    std::vector<bool> usable(frame_.columns.size());
    for (std::size_t c = 0; c < frame_.columns.size(); ++c)
      usable[c] = c != day && rows_.instrument({frame_.name, 0, name_of(c)}, name_of(c));
    // The column names are checked before this return, so their problems are recorded even when
    // the factor or the date column is missing.
    if (!name || !day) return;
    for (std::size_t row = 0; row < length_; ++row) {
      if (!read_date(*day, row)) continue;
      for (std::size_t c = 0; c < frame_.columns.size(); ++c)
        if (usable[c]) rows_.value(at(c, row), *name, name_of(c), date_text(), cell(c, row));
    }
  }

  void bars() {
    auto id = required(options_.id_column), day = required(options_.date_column);
    if (!id || !day) return;
    std::vector<const std::string*> factors(frame_.columns.size(), nullptr);
    std::vector<std::string> left_out;
    // A column becomes a factor only when the options map it or its name is a known factor. The
    // rest are reported together as one note, not as problems.
    for (std::size_t c = 0; c < frame_.columns.size(); ++c) {
      if (c == *day || c == *id) continue;
      const bool mapped = std::any_of(options_.map.begin(), options_.map.end(),
                                      [&](const auto& entry) { return entry.first == name_of(c); });
      if (mapped || import::is_known_factor(name_of(c)))
        factors[c] = rows_.factor({frame_.name, 0, name_of(c)}, name_of(c));
      else
        left_out.push_back(name_of(c));
    }
    if (!left_out.empty()) rows_.note(messages::columns_left_out(frame_.name, left_out));
    for (std::size_t row = 0; row < length_; ++row) {
      instrument_.assign(cell(*id, row));
      if (!rows_.instrument(at(*id, row), instrument_) || !read_date(*day, row)) continue;
      for (std::size_t c = 0; c < frame_.columns.size(); ++c)
        if (factors[c]) rows_.value(at(c, row), *factors[c], instrument_, date_text(), cell(c, row));
    }
  }

  // A quote cell: no value when empty, else a number (a close above zero); false after recording a problem.
  bool quote(std::size_t c, std::size_t row, bool price, std::optional<double>& out) {
    const std::string_view text = cell(c, row);
    // An empty cell is not a problem and leaves out unset.
    if (text.empty()) return true;
    double number = 0;
    if (!rows_.number(at(c, row), text, number)) return false;
    // Only a close must be above zero; a daily return may be zero or negative. A close of "0"
    // records PRICE_NOT_POSITIVE.
    if (price && number <= 0) {
      rows_.problem(at(c, row), text, messages::PRICE_NOT_POSITIVE);
      return false;
    }
    out = number;
    return true;
  }

  void index_quotes() {
    auto id = required(options_.id_column), day = required(options_.date_column);
    auto close = column("close"), daily_return = column("daily_return");
    // Having neither a close nor a daily_return column is recorded as one problem before the early
    // return.
    if (!close && !daily_return) rows_.problem({frame_.name, 0, ""}, "", messages::NO_RETURN_COLUMN);
    if (!id || !day || (!close && !daily_return)) return;
    for (std::size_t row = 0; row < length_; ++row) {
      instrument_.assign(cell(*id, row));
      if (!rows_.instrument(at(*id, row), instrument_) || !read_date(*day, row)) continue;
      std::optional<double> close_value, return_value;
      bool good = !close || quote(*close, row, true, close_value);
      // Both cells are checked even when the first one fails, so each bad cell records its own
      // problem; that is why the call comes before "&& good".
      good = (!daily_return || quote(*daily_return, row, false, return_value)) && good;
      // A row whose quote cells are all empty gives no quote and is not a problem.
      if (good && (close_value || return_value))
        rows_.index_quote(at(*id, row), instrument_, date_text(), close_value, return_value);
    }
  }

  void members() {
    auto id = required(options_.id_column), index = required("index"), start = required("start");
    auto end = column("end");
    if (!id || !index || !start) return;
    for (std::size_t row = 0; row < length_; ++row) {
      // Each index becomes a membership factor named MEMBERSHIP_PREFIX followed by the index
      // cell's text.
      const std::string name = std::string(import::MEMBERSHIP_PREFIX) + std::string(cell(*index, row));
      const std::string* factor = rows_.factor(at(*index, row), name);
      instrument_.assign(cell(*id, row));
      if (!rows_.instrument(at(*id, row), instrument_) || !factor || !read_date(*start, row)) continue;
      // The start date is copied before the end date is read, because read_date overwrites date_.
      // An empty or absent end leaves last empty.
      std::string first(date_text()), last;
      if (end && !cell(*end, row).empty()) {
        if (!read_date(*end, row)) continue;
        last = date_text();
        // Dates are "YYYY-MM-DD", so text order is date order; an end equal to the start is
        // accepted.
        if (last < first) {
          rows_.problem(at(*end, row), cell(*end, row), messages::INTERVAL_REVERSED);
          continue;
        }
      }
      rows_.member_interval(at(*id, row), instrument_, *factor, std::move(first), std::move(last));
    }
  }

  const Frame& frame_;
  const ImportOptions& options_;
  ImportRows& rows_;
  std::size_t length_;
  // Backing store for the number cells that cell() turns into text.
  char buffer_[import::CELL_TEXT_BUFFER] = {};
  std::string instrument_;  // the row's id, held while other cells are read
  // read_date fills this with a 10-character date, and date_text views it.
  char date_[10] = {};
};

}  // namespace

namespace import {

// A column of texts or codes gives an empty span.
std::span<const double> numbers_of(const FrameColumn& column) {
  if (const auto* numbers = std::get_if<std::vector<double>>(&column.cells)) return *numbers;
  if (const auto* numbers = std::get_if<std::span<const double>>(&column.cells)) return *numbers;
  return {};
}

// Negative codes pass, because cell_text reads them as empty cells. Only a code at or past the
// number of categories is rejected, for example code 3 with three categories.
void check_codes(const Frame& frame, const FrameColumn& column) {
  const auto* coded = std::get_if<CodedCells>(&column.cells);
  if (!coded) return;
  const std::size_t categories = coded->categories.size();
  const std::span<const std::int32_t> codes = coded->code_span();
  const auto outside = std::find_if(codes.begin(), codes.end(), [&](std::int32_t code) {
    return code >= 0 && static_cast<std::size_t>(code) >= categories;
  });
  if (outside != codes.end())
    throw ValueError(messages::frame_code_outside(frame.name, column.name, *outside, coded->categories.size()));
}

bool holds_numbers(const FrameColumn& column) {
  return std::holds_alternative<std::vector<double>>(column.cells) ||
         std::holds_alternative<std::span<const double>>(column.cells);
}

// Texts are returned as stored, and a negative code or a NaN number reads as an empty cell.
// Numbers are written into buffer with std::to_chars's shortest round-trip form, so 1.5 becomes
// "1.5", and that view lasts only until buffer is reused.
std::string_view cell_text(const FrameColumn& column, std::size_t row, char (&buffer)[CELL_TEXT_BUFFER]) {
  if (const auto* texts = std::get_if<std::vector<std::string>>(&column.cells)) return (*texts)[row];
  if (const auto* coded = std::get_if<CodedCells>(&column.cells)) {
    const std::int32_t code = coded->code_span()[row];
    return code < 0 ? std::string_view() : std::string_view(coded->categories[static_cast<std::size_t>(code)]);
  }
  const double number = numbers_of(column)[row];
  if (std::isnan(number)) return {};
  const char* end = std::to_chars(buffer, buffer + CELL_TEXT_BUFFER, number).ptr;
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

ImportedFile frame_summary(const Frame& frame, const ImportOptions& options) {
  // A frame's columns are named by the options as they stand: a frame has no header to decide from.
  const bool dated = frame.layout != ImportLayout::members;
  const bool identified = frame.layout != ImportLayout::wide;
  const std::size_t length = frame.columns.empty() ? 0 : frame.columns[0].size();
  return {frame.name, frame.layout, false, length, identified ? options.id_column : "",
          dated ? options.date_column : "", {}};
}

ImportReport import_frames_taking(const std::filesystem::path& database, const std::vector<Frame>& frames,
                                  const ImportOptions& options, const FrameTaker& take) {
  // Every code is checked before the database is opened, so an out-of-range code throws before any
  // frame is read.
  for (const Frame& frame : frames)
    for (const FrameColumn& column : frame.columns) check_codes(frame, column);
  ImportReport report;
  FactorDatabase db(database);
  ImportRows rows(db, options, report);
  for (std::size_t position = 0; position < frames.size(); ++position) {
    const Frame& frame = frames[position];
    // A frame the taker claims still gets a summary, but its cells do not pass through FrameReader
    // here.
    if (take && take(position, rows))
      report.files.push_back(frame_summary(frame, options));
    else
      report.files.push_back(FrameReader(frame, options, rows).read());
  }
  rows.finish();
  // The written rows are kept only outside a dry run, and only when there are no problems or bad
  // rows are to be skipped; db.finish is told which.
  report.written = !options.dry_run && (report.problem_count == 0 || options.skip_bad);
  db.finish(report.written);
  return report;
}

}  // namespace import

std::span<const std::int32_t> CodedCells::code_span() const {
  return std::visit([](const auto& codes) { return std::span<const std::int32_t>(codes); }, codes);
}

std::size_t FrameColumn::size() const {
  return std::visit([](const auto& values) { return values.size(); }, cells);
}

ImportReport import_frames(const std::filesystem::path& database, const std::vector<Frame>& frames,
                           const ImportOptions& options) {
  return import::import_frames_taking(database, frames, options, nullptr);
}

// Problems are grouped by their problem text and column. Each group is summarised once, with its
// count and with the file, line and value of its first occurrence. For example, three "not a
// number" problems in close and one in open give two warnings, counted 3 and 1. Notes follow, one
// warning each.
std::vector<DataWarning> import_warnings(const ImportReport& report) {
  // Keyed by (problem, column), in order of first appearance.
  std::map<std::pair<std::string, std::string>, std::size_t> position;
  // These point into report.problems, which stays unchanged while they are used.
  std::vector<std::pair<const ImportProblem*, std::size_t>> kinds;
  for (const ImportProblem& problem : report.problems) {
    auto [found, fresh] = position.emplace(std::make_pair(problem.problem, problem.column), kinds.size());
    if (fresh) kinds.emplace_back(&problem, 0);
    ++kinds[found->second].second;
  }
  std::vector<DataWarning> warnings;
  for (const auto& [first, count] : kinds)
    warnings.push_back(
        {"import_problem", first->column,
         messages::problem_summary(count, first->column, first->problem, first->file, first->line, first->value)});
  for (const std::string& note : report.notes) warnings.push_back({"import_note", "", note});
  return warnings;
}

ImportReport import_frames_or_refuse(const std::filesystem::path& database, const std::vector<Frame>& frames,
                                     const ImportOptions& options) {
  ImportReport report = import_frames(database, frames, options);
  // With problems and skip_bad off, report.written is false, and the problems are thrown as
  // grouped warnings instead of being returned.
  if (report.problem_count && !options.skip_bad) throw DataWarningsError(import_warnings(report));
  return report;
}

}  // namespace velmora::backtest
