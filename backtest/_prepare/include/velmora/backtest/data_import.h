#pragma once

// Brings a user's own files into a factor database of the schema the SQLite factor service reads
// (velmora/sqlite_factor_service.h), checking every row on the way in.
//
// Layouts of an input file (CSV, UTF-8 with or without a byte-order mark, LF or CRLF, quoted fields):
//   long     order_book_id,date,factor,value           one row per value (the service's own shape)
//   wide     date,<id>,<id>,...                        one file per factor (the factor: ImportOptions::factor,
//                                                      else the file's name without its extension)
//   bars     order_book_id,date,<column>,...           one row per instrument and day; each column is
//                                                      stored under the factor ImportOptions::map names, or
//                                                      its own name when that is a factor; the id comes from
//                                                      the file's name when the file has no id column
//   index    order_book_id,date,close and/or daily_return   benchmark quotes (table index_daily)
//   members  order_book_id,index,start,end             index membership intervals, turned into one row of
//                                                      "rq_index_components_new_<index>" = 1 per trading day
//                                                      (a date of "Close" in the database or this import)
//                                                      from start to end inclusive; an empty end: to the last
// Dates: YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD, or ImportOptions::date_format; never a guessed day/month order.
//
// Units are the service's: prices as quoted; rq_get_dividend per 10 shares before tax; split_coefficient_to
// as shares after per 10 shares before. A dividend per share or a split as a ratio (shares after per share
// before) is multiplied by 10 when ImportOptions says the file holds those units, and the report says so.
// rq_is_suspended is stored on suspended days only (a 0 or false is left out: the build reads a stored 0 as
// "neither buy nor sell"); industry codes that are texts are numbered in the table industry_codes.
//
// Checks, all collected in one pass: a date or value that does not parse, a repeated (instrument, date,
// factor) with another value, an id without an exchange suffix, two ids that share their six-character
// instrument key, an unknown factor (with the closest known name), a price of zero or below, a membership
// interval that ends before it starts, a missing column, a row of the wrong width.
//
// One transaction: with any problem nothing is written (unless skip_bad, which leaves out the rows with a
// problem), and a failed or killed import leaves the database as it was. A new database is written beside
// its path and renamed into place at the end. Rows whose (instrument, date, factor) the database already
// holds replace them, so importing a file twice leaves the same rows. Files are read in one streaming pass;
// the rows are written on a second thread meanwhile, and memory grows with the factors, instruments and dates
// of the keys (one bit each). Into an existing database rows are also held, 16 bytes each up to 512 MiB, and
// matched against its rows one (factor, date) at a time in the order of its index, whatever order the files
// have: re-importing a bars file costs about what importing it into a new database costs.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/backtest/prepare_export.h"

namespace velmora::backtest {

enum class ImportLayout { automatic, long_rows, wide, bars, index_quotes, members };

// "long", "wide", "bars", "index", "members" (and "auto").
VELMORA_PREPARE_EXPORT std::string import_layout_name(ImportLayout layout);
VELMORA_PREPARE_EXPORT std::optional<ImportLayout> import_layout_named(const std::string& name);
// The names a caller may give, for its refusal of another: "auto, long, wide, bars, index or members", or
// without "auto" where every layout must be named.
VELMORA_PREPARE_EXPORT std::string import_layout_choices(bool with_auto = true);

struct ImportOptions {
  ImportLayout layout = ImportLayout::automatic;         // automatic: decided per file from its header
  std::string factor;                                    // wide: the factor of every file
  std::vector<std::pair<std::string, std::string>> map;  // bars (and long): file column or name -> factor
  std::string id_column = "order_book_id";  // in a file without it: order_book_id
  std::string date_column = "date";         // in a file without it: date
  std::string date_format;          // empty: the three forms above; else "%Y", "%m", "%d" and literal bytes
  bool dividend_per_share = false;  // the file's rq_get_dividend is per share: stored × 10
  bool split_as_ratio = false;      // the file's split_coefficient_to is shares after per share: stored × 10
  bool skip_bad = false;            // write the good rows even when some have problems
  bool dry_run = false;             // check and count, write nothing
};

struct ImportProblem {
  std::string file;
  std::size_t line = 0;  // 1-based line of the record's start; 0 for the file as a whole
  std::string column;
  std::string value;
  std::string problem;
};

// What one file was read as. Each file is decided on its own, from its header: an option that names a
// column (the id and date columns, the map) applies to the files that have that column, and the layout
// of one file never depends on the options another file needs.
struct ImportedFile {
  std::string path;
  ImportLayout layout = ImportLayout::automatic;
  bool detected = false;  // the layout was decided from the header
  std::size_t records = 0;
  std::string id_column;    // the column of the ids; empty when the file has none (wide, or named after its id)
  std::string date_column;  // the column of the dates; empty for members (start and end)
  std::vector<std::pair<std::string, std::string>> mapped;  // the map's entries that this file's columns
                                                            // (bars) or factor names (long) took
};

struct ImportReport {
  std::vector<ImportedFile> files;
  std::vector<ImportProblem> problems;  // the first MAX_LISTED_PROBLEMS
  std::size_t problem_count = 0;        // all of them
  std::size_t new_rows = 0;             // (instrument, date, factor) the database did not hold
  std::size_t replaced_rows = 0;        // held before, now with the file's value
  std::size_t repeated_rows = 0;        // repeated in the files with the same value, stored once
  std::size_t index_rows = 0;           // rows of index_daily written
  std::size_t instruments = 0;
  std::map<std::string, std::size_t> factor_rows;  // factor -> rows written
  std::string first_date, last_date;               // "YYYY-MM-DD"; empty without rows
  std::vector<std::string> notes;                  // conversions and what was left out, said out loud
  bool written = false;                            // the database holds the import
};

inline constexpr std::size_t MAX_LISTED_PROBLEMS = 100000;

// Imports `inputs` into `database` (created when absent). Throws ValueError for unusable options and
// VelmoraError when a file cannot be read or the database cannot be written; problems in the data are
// reported, not thrown. Unusable options, all refused with the database untouched: a database path that
// holds a file other than a SQLite database; an id or date column (other than the usual order_book_id and
// date) or a map entry that names no column of any input, the message listing the columns seen (a map
// entry may also name a factor of a long file instead: that is known once the files are read, and refused
// then, before the commit).
VELMORA_PREPARE_EXPORT ImportReport import_files(const std::filesystem::path& database,
                                                 const std::vector<std::filesystem::path>& inputs,
                                                 const ImportOptions& options);

// Writes the report's problems as CSV: file,line,column,value,problem.
VELMORA_PREPARE_EXPORT void write_import_problems(const std::filesystem::path& path, const ImportReport& report);

}  // namespace velmora::backtest
