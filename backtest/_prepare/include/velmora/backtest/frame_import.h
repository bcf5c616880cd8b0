#pragma once

// Tables a program already holds in memory (pandas frames, arrays of its own) brought into a factor database
// with the checks of import_files (data_import.h): every cell goes through the same row checks, with the
// same problems, notes, options and one transaction, and no file is written in between.
//
//   Frame close{.name = "Close", .layout = ImportLayout::wide, .factor = "Close",
//               .columns = {{"date", texts}, {"000001.XSHE", numbers}, ...}};
//   ImportReport report = import_frames("my.db", {close}, {});
//
// A frame is a list of named columns of equal length, each holding texts or numbers. A problem names the
// frame (ImportProblem::file) and its row counted from 1 (ImportProblem::line; 0 for the frame as a whole,
// such as a missing column). Layouts are those of a file, read the same way:
//   long     `options.id_column`, `options.date_column`, `factor` (or `factor_name`), `value`
//   wide     `options.date_column` and one column per instrument id; every cell a value of Frame::factor
//   bars     `options.id_column`, `options.date_column` and one column per factor (named, or mapped by
//            options.map); other columns are left out with a note
//   index    `options.id_column`, `options.date_column`, `close` and/or `daily_return`
//   members  `options.id_column`, `index`, `start` and optionally `end`
// A number cell is read as the shortest text that gives it back (NaN: an empty cell), so a number and its
// text are checked alike; a text cell is read as a file's field would be. A column of few distinct texts
// (ids, dates, factor names) may be given coded, as pandas holds a categorical: one code per row into a list
// of texts, so no text is repeated per row. Numbers and codes may stay in memory the caller owns (a span): it
// must stay alive and unchanged while the frames are read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora/backtest/data_import.h"
#include "velmora/backtest/data_warnings.h"
#include "velmora/backtest/prepare_export.h"

namespace velmora::backtest {

// Cells as codes into a list of texts: row r holds categories[codes[r]], a negative code an empty cell.
// A code at or past the end of the list is refused (ValueError) when the frame is read.
struct CodedCells {
  std::variant<std::vector<std::int32_t>, std::span<const std::int32_t>> codes;
  std::vector<std::string> categories;

  std::span<const std::int32_t> code_span() const;
  std::size_t size() const { return code_span().size(); }
};

struct FrameColumn {
  std::string name;
  std::variant<std::vector<std::string>, std::vector<double>, std::span<const double>, CodedCells> cells;

  std::size_t size() const;
};

struct Frame {
  std::string name;                               // names the frame in problems, as a path names a file
  ImportLayout layout = ImportLayout::long_rows;  // automatic is no layout of a frame: a problem of the frame
  std::string factor;                             // wide: the factor of every value
  std::vector<FrameColumn> columns;
};

// Imports `frames`, in order, into `database` (created when absent), as import_files imports files.
// Throws ValueError for a frame whose columns differ in length or whose codes leave their list, and
// VelmoraError when the database cannot be written; problems in the data are reported, not thrown.
VELMORA_PREPARE_EXPORT ImportReport import_frames(const std::filesystem::path& database,
                                                  const std::vector<Frame>& frames, const ImportOptions& options);

// The report as data warnings: its problems, one warning per problem text and column ("import_problem",
// subject: the column) saying how many of the listed problems have it and the first of them, with its
// frame or file, row or line and value; then its notes ("import_note", no subject), each as it is.
VELMORA_PREPARE_EXPORT std::vector<DataWarning> import_warnings(const ImportReport& report);

// The frames imported into `database` for a factor service to answer from. With any problem, unless
// options.skip_bad, nothing is written and DataWarningsError carries import_warnings() of the report.
VELMORA_PREPARE_EXPORT ImportReport import_frames_or_refuse(const std::filesystem::path& database,
                                                            const std::vector<Frame>& frames,
                                                            const ImportOptions& options);

}  // namespace velmora::backtest
