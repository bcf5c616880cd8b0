/*
 * Fixed texts are inline constexpr C strings; texts that embed a path, key, date, field or count
 * are inline functions that build a std::string by concatenation. The groups cover the store's
 * load and write errors, the import's cell problems and notes, and the update and build workflows'
 * errors and progress lines. Many errors are composed in two steps: an outer sentence ending in a
 * colon, then a reason that reads as its tail. No function keeps state, so each can be called
 * anywhere and in any order.
 */
#pragma once

// Every message text of the _prepare library's own errors, progress and notes, in one place: fixed texts as
// constants, composed ones as functions.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::backtest::messages {

// The store's own errors.

inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// strerror turns the errno-style code into the C library's text. For example, action "open" gives
// "cannot open <path>: " followed by that text.
inline std::string io_failure(const std::string& action, const std::filesystem::path& path, int error) {
  return "cannot " + action + " " + path.string() + ": " + std::strerror(error);
}

inline std::string metadata_unreadable(const std::filesystem::path& path, const std::string& reason) {
  return "store metadata " + path.string() + " is unreadable: " + reason;
}

inline std::string metadata_missing(const std::filesystem::path& path) {
  return "store metadata " + path.string() + " is missing";
}

// Reasons fill the tail after the colon, and the "its ..." texts below are worded for it, e.g.
// dataset "close" cannot be loaded: its dates are not in ascending order.
inline std::string dataset_unreadable(const std::string& key, const std::string& reason) {
  return "dataset " + quoted(key) + " cannot be loaded: " + reason;
}

inline std::string benchmark_unreadable(const std::string& name, const std::string& reason) {
  return "benchmark " + quoted(name) + " cannot be loaded: " + reason;
}

inline std::string dataset_unwritable(const std::string& key, const std::string& reason) {
  return "dataset " + quoted(key) + " cannot be written: " + reason;
}

inline std::string benchmark_unwritable(const std::string& name, const std::string& reason) {
  return "benchmark " + quoted(name) + " cannot be written: " + reason;
}

// Unlike the other dataset messages, the key here is not quoted.
inline std::string dataset_not_in_store(const std::string& key) { return "dataset not in store: " + key; }

// The dtype is echoed as given, followed by the two accepted ones.
inline std::string unsupported_dtype(const std::string& dtype) {
  return "unsupported storage dtype: " + dtype + " (expected float64 or bool)";
}

// Takes expected before actual but prints actual first: expected 80 and actual 72 read "holds 72
// bytes, its header describes 80".
inline std::string file_size_mismatch(const std::string& file, std::uint64_t expected, std::uint64_t actual) {
  return "file " + file + " holds " + std::to_string(actual) + " bytes, its header describes " +
         std::to_string(expected);
}

// Worded as a reason for the messages above: field "shape" gives its metadata entry has no valid
// "shape".
inline std::string entry_field(const std::string& field) {
  return "its metadata entry has no valid " + quoted(field);
}

// Also a reason, quoting the file path as given.
inline std::string unsafe_file_path(const std::string& file) {
  return "its file path " + quoted(file) + " leaves the store directory";
}

inline constexpr const char* SHAPE_MISMATCH = "its metadata shape does not match its row and column labels";
inline constexpr const char* BOOL_CELL_VALUE = "a bool cell holds a byte other than 0 and 1";
inline constexpr const char* DATES_NOT_ASCENDING = "its dates are not in ascending order";
inline constexpr const char* LABELS_NOT_UNIQUE = "its row or column labels are not unique";
inline constexpr const char* METADATA_NOT_A_MAP = "it does not hold a map";

// Names the file unquoted, unlike the dataset keys.
inline std::string file_shape_mismatch(const std::string& file) {
  return "file " + file + " holds an array of another shape than its metadata entry";
}

inline std::string file_type_mismatch(const std::string& file, const std::string& dtype) {
  return "file " + file + " holds other cells than its metadata dtype " + dtype;
}

// These three constants and the two functions below describe .npy problems. The accepted element
// types are little-endian float64 and one-byte bool.
inline constexpr const char* NOT_NPY = "not a .npy file";
inline constexpr const char* NPY_HEADER_UNREADABLE = "unreadable .npy header";
inline constexpr const char* NPY_FORTRAN_ORDER = "Fortran-order .npy data is not supported";

// Printed as major.minor: 3 and 0 give version 3.0.
inline std::string npy_version(int major, int minor) {
  return "unsupported .npy format version " + std::to_string(major) + "." + std::to_string(minor);
}

inline std::string npy_element_type(const std::string& descr) {
  return "unsupported .npy element type '" + descr + "' (expected '<f8' or '|b1')";
}

// The import: the problems it finds in a file and the notes on what it converted or left out.

inline constexpr const char* NOT_A_DATE =
    "not a date (YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD, or the form --date-format gives)";
// The import's problems are short noun phrases that describe one cell or row.
inline constexpr const char* NOT_A_NUMBER = "not a number";
inline constexpr const char* NOT_A_FLAG = "not a suspension flag (1, 0, true or false)";
inline constexpr const char* PRICE_NOT_POSITIVE = "a price of zero or below";
// Unlike the cell problems, this one drops every row of the id.
inline constexpr const char* NO_EXCHANGE_SUFFIX =
    "an id without an exchange suffix (such as 000001.XSHE); every row of this id is left out";
inline constexpr const char* INTERVAL_REVERSED = "the membership interval ends before it starts";
inline constexpr const char* UNKNOWN_LAYOUT =
    "cannot tell the layout from the header; name it with --layout (long, wide, bars, index or members)";
// Adjacent string literals join into one text at compile time.
inline constexpr const char* NO_TRADING_DAYS =
    "membership needs trading days, and the database holds no Close rows: import the prices first, or in the "
    "same run";
inline constexpr const char* NO_RETURN_COLUMN = "index quotes need a close or a daily_return column";

// The string_view pieces are turned into std::string so that + can join them. The note says every
// row of the id is dropped.
inline std::string shared_key(std::string_view key, std::string_view other) {
  return "shares the instrument key " + std::string(key) + " with " + std::string(other) +
         " (the build keeps one column per key); every row of this id is left out";
}

inline std::string unknown_factor(std::string_view closest) {
  return "an unknown factor (did you mean " + std::string(closest) + "?)";
}

// std::to_string prints a double with six decimals, so an earlier 1.5 appears as 1.500000.
inline std::string conflict(double earlier) {
  return "repeats the instrument, date and factor of an earlier row, which has the value " + std::to_string(earlier);
}

inline constexpr const char* INDEX_CONFLICT = "repeats the index and date of an earlier row, which has other values";

inline std::string missing_column(std::string_view layout) {
  return "the " + std::string(layout) + " layout needs this column";
}

// For example, 5 fields against a 7-column header give "5 fields where the header has 7".
inline std::string width(std::size_t fields, std::size_t header) {
  return std::to_string(fields) + " fields where the header has " + std::to_string(header);
}

inline std::string empty_cells(std::size_t count) {
  return std::to_string(count) + " empty or NaN cells hold no value and were left out";
}

inline std::string unsuspended(std::size_t count) {
  return std::to_string(count) +
         " rq_is_suspended rows of 0/false left out: only suspended days need a flag (a day without one "
         "trades as usual)";
}

// The × is a literal non-ASCII character. Three converted values read "rq_get_dividend: 3 values
// read as per share and stored × 10...".
inline std::string dividends_converted(std::size_t count) {
  return "rq_get_dividend: " + std::to_string(count) +
         " values read as per share and stored × 10, as per 10 shares before tax";
}

inline std::string splits_converted(std::size_t count) {
  return "split_coefficient_to: " + std::to_string(count) +
         " values read as a ratio (shares after per share before) and stored × 10, as shares after per 10 before";
}

// listed follows the colon as given.
inline std::string industry_codes(std::string_view listed) {
  return "industry text codes numbered in the table industry_codes: " + std::string(listed);
}

inline std::string daily_returns_filled(std::size_t count) {
  return std::to_string(count) +
         " index rows without daily_return got it from consecutive closes of their index (the first close of "
         "each index has none)";
}

// file prefixes the note, and columns is inserted unformatted.
inline std::string columns_left_out(std::string_view file, std::string_view columns) {
  return std::string(file) +
         ": columns left out (no factor of that name, and no --map for them): " + std::string(columns);
}

// The store update: its errors and its progress.

inline std::string no_range_to_update(const std::filesystem::path& store_dir) {
  // The store path is printed with path::string, in the platform's native form.
  return "store " + store_dir.string() + " has no prepared data with a start and end date to update";
}

// Takes the requested end first and the store's end second, in the order they are printed.
inline std::string end_before_store_end(const std::string& end, const std::string& store_end) {
  return "update end date " + end + " is before the store's end date " + store_end;
}

inline std::string from_after_end(const std::string& from, const std::string& end) {
  return "update start date " + from + " is after the end date " + end;
}

inline std::string foreign_component(const std::string& key) {
  return "store holds membership dataset " + key +
         " that a build does not make (supplemented); an update cannot reproduce it: rebuild the store";
}

// Worded as a progress note announcing a full rebuild of start to end.
inline std::string rebuild_without_basis(const std::string& start, const std::string& end) {
  return "store has no update basis (written by an older version, or downloaded): rebuilding " + start + " to " +
         end + " in full";
}

inline std::string rebuild_whole_range(const std::string& start, const std::string& end) {
  return "re-reading the whole range " + start + " to " + end;
}

// REDERIVING_PERMISSIONS and the three constants after the next function are fixed progress lines.
inline constexpr const char* REDERIVING_PERMISSIONS =
    "store's buy and sell permissions were derived by an older rule (suspended stocks tradable): deriving them "
    "again over the whole range";

inline std::string reading_source(const std::string& from, const std::string& end) {
  return "reading the factor service from " + from + " to " + end;
}

inline constexpr const char* READING_STORE = "reading the stored rows";
inline constexpr const char* DERIVING = "deriving the base matrices";
inline constexpr const char* WRITING = "writing the store";

// The store workflows (store_build.h, store_supplement.h): their errors and their progress.

inline std::string joined(const std::vector<std::string>& names) {
  // An empty list reads "(none)", and {"a", "b"} reads "a, b".
  if (names.empty()) return "(none)";
  std::string out;
  // The separator depends on whether out is still empty, so a leading empty name adds no separator
  // before the next one.
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Each + joins a std::string with a literal, left to right, so the two adjacent quoted pieces are
// joined at run time.
inline std::string empty_build_over_store(const std::string& start, const std::string& end, const std::string& store) {
  return "the build of " + start + " to " + end + " holds no date (the factor service has no Close rows in that " +
         "range); writing it would empty the store " + store + ": nothing was written";
}

inline std::string no_store_range(const std::string& path) {
  return "no prepared-data store with a date range at " + path;
}

// Lists both what was asked and what the store holds, each through joined.
inline std::string not_droppable(const std::vector<std::string>& asked, const std::filesystem::path& store,
                                 const std::vector<std::string>& held) {
  return "cannot drop " + joined(asked) + ": the store " + store.string() +
         " holds no such supplemented component (it holds: " + joined(held) + ")";
}

inline std::string building(const std::string& start, const std::string& end) {
  return "building " + start + " to " + end;
}

inline constexpr const char* READING_MASKS = "reading the component masks";

}  // namespace velmora::backtest::messages
