#pragma once

// The messages of the import: the problems it finds in a file, the notes on what it converted or left
// out, and the errors of its files and its factor database.

#include <charconv>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "messages/texts.h"

namespace velmora::backtest::messages {

// The import: the problems it finds in a file and the notes on what it converted or left out.

inline constexpr const char* NOT_A_DATE =
    "not a date (YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD, or the form --date-format gives)";
inline constexpr const char* NOT_A_NUMBER = "not a number";
inline constexpr const char* NOT_A_FLAG = "not a suspension flag (1, 0, true or false)";
inline constexpr const char* PRICE_NOT_POSITIVE = "a price of zero or below";
inline constexpr const char* NO_EXCHANGE_SUFFIX =
    "an id without an exchange suffix (such as 000001.XSHE); every row of this id is left out";
inline constexpr const char* INTERVAL_REVERSED = "the membership interval ends before it starts";
inline constexpr const char* UNKNOWN_LAYOUT =
    "cannot tell the layout from the header; name it with --layout (long, wide, bars, index or members)";
inline constexpr const char* INTERVAL_CONFLICT =
    "repeats the instrument, index and start of an earlier membership interval, which has another end";
inline constexpr const char* NO_RETURN_COLUMN = "index quotes need a close or a daily_return column";

inline std::string shared_key(std::string_view key, std::string_view other) {
  return "shares the instrument key " + std::string(key) + " with " + std::string(other) +
         " (the build keeps one column per key); every row of this id is left out";
}

inline std::string unknown_factor(std::string_view closest) {
  return "an unknown factor (did you mean " + std::string(closest) + "?)";
}

// A stored number in the shortest form that reads back as the same number ("27.81", "1").
inline std::string number_text(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// `count` and the noun, singular for one: "1 row", "2 rows".
inline std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

inline std::string conflict(double earlier) {
  return "repeats the instrument, date and factor of an earlier row, which has the value " + number_text(earlier);
}

inline constexpr const char* INDEX_CONFLICT = "repeats the index and date of an earlier row, which has other values";

inline std::string missing_column(std::string_view layout) {
  return "the " + std::string(layout) + " layout needs this column";
}

inline std::string width(std::size_t fields, std::size_t header) {
  return counted(fields, "field", "fields") + " where the header has " + std::to_string(header);
}

inline std::string empty_cells(std::size_t count) {
  return count == 1 ? "1 empty or NaN cell holds no value and was left out"
                    : std::to_string(count) + " empty or NaN cells hold no value and were left out";
}

inline std::string unsuspended(std::size_t count) {
  return counted(count, "rq_is_suspended row", "rq_is_suspended rows") +
         " of 0/false left out: only suspended days need a flag (a day without one "
         "trades as usual)";
}

inline std::string dividends_converted(std::size_t count) {
  return "rq_get_dividend: " + counted(count, "value", "values") +
         " read as per share and stored × 10, as per 10 shares before tax";
}

inline std::string splits_converted(std::size_t count) {
  return "split_coefficient_to: " + counted(count, "value", "values") +
         " read as a ratio (shares after per share before) and stored × 10, as shares after per 10 before";
}

// One text code of an industry and the number it was given: "<code>=<number>".
inline std::string industry_code(std::string_view code, long number) {
  return std::string(code) + "=" + std::to_string(number);
}

inline std::string industry_codes(const std::vector<std::string>& codes) {
  return "industry text codes numbered in the table industry_codes: " + joined(codes);
}

inline std::string daily_returns_filled(std::size_t count) {
  return counted(count, "index row", "index rows") +
         " without daily_return got it from consecutive closes of their index (the first close of "
         "each index has none)";
}

inline std::string columns_left_out(std::string_view file, const std::vector<std::string>& columns) {
  return std::string(file) +
         ": columns left out (no factor of that name, and no --map for them): " + joined(columns);
}

// The import's files and its factor database: their errors, and the steps a SQLite failure names.

// An id or date column (`what`) named in the options that no input file has, with the columns the files have.
inline std::string no_such_column(std::string_view what, std::string_view name, const std::vector<std::string>& seen,
                                  std::size_t listed) {
  return "the " + std::string(what) + " column " + std::string(name) +
         " is no column of the files; their columns: " + first_of(seen, listed);
}

// Map entries ("COLUMN=FACTOR") whose column no input file has (`long_files`: nor any factor name of a long
// file), with the columns the files have.
inline std::string map_names_no_column(const std::vector<std::string>& entries, bool long_files,
                                       const std::vector<std::string>& seen, std::size_t listed) {
  return std::string(entries.size() == 1 ? "the map names a column" : "the map names columns") +
         " that no file has" + (long_files ? " and no long file holds as a factor" : "") + ": " + joined(entries) +
         "; the files' columns: " + first_of(seen, listed);
}

inline std::string not_a_sqlite_database(const std::filesystem::path& path) {
  return "factor database " + path.string() + ": not a SQLite database";
}

inline constexpr const char* WIDE_FACTOR_FOR_MANY_FILES =
    "a factor named for wide files applies to one file; name each file after its factor instead";

inline std::string date_format_fields(const std::string& format) {
  return "a date format needs each of %Y, %m and %d exactly once: " + format;
}

inline std::string factor_database(const std::filesystem::path& path, const std::string& what,
                                   const char* sqlite_error) {
  return "factor database " + path.string() + ": " + what + ": " + (sqlite_error ? sqlite_error : "out of memory");
}

namespace step {
inline constexpr const char* OPEN = "cannot be opened";
inline constexpr const char* PROBE_FACTORS = "probe factor_values";
inline constexpr const char* REPLACE_FACTORS = "replace factor_values rows";
inline constexpr const char* INSERT_FACTORS = "insert into factor_values";
inline constexpr const char* PROBE_INDEX = "probe index_daily";
inline constexpr const char* REPLACE_INDEX = "replace index_daily rows";
inline constexpr const char* INSERT_INDEX = "insert into index_daily";
inline constexpr const char* READ_INDUSTRY_CODES = "read industry_codes";
inline constexpr const char* EXTEND_INDUSTRY_CODES = "extend industry_codes";
inline constexpr const char* CLOSE = "close";
}  // namespace step

}  // namespace velmora::backtest::messages
