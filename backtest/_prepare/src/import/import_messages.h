/*
 * Each problem text goes into the report beside the file, line, column and cell it was found at,
 * and some problems are built from the key, value or name at fault. Each note takes a count or a
 * list and tells what was converted, numbered or left out. finish() in the row checks adds most
 * notes once all files are read. The columns that a frame leaves out are noted as soon as the
 * frame is taken.
 */
#pragma once

// Every text the import reports: the problems it finds in a file and the notes on what it converted or left
// out.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::backtest::import::messages {

inline constexpr const char* NOT_A_DATE =
    "not a date (YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD, or the form --date-format gives)";
inline constexpr const char* NOT_A_NUMBER = "not a number";
// value() accepts "true" or "false" in any case, or any number equal to 1 or 0, such as "1.0".
inline constexpr const char* NOT_A_FLAG = "not a suspension flag (1, 0, true or false)";
inline constexpr const char* PRICE_NOT_POSITIVE = "a price of zero or below";
// The row checks keep this verdict for the id, so its later rows are dropped without another
// problem.
inline constexpr const char* NO_EXCHANGE_SUFFIX =
    "an id without an exchange suffix (such as 000001.XSHE); every row of this id is left out";
inline constexpr const char* INTERVAL_REVERSED = "the membership interval ends before it starts";
inline constexpr const char* UNKNOWN_LAYOUT =
    "cannot tell the layout from the header; name it with --layout (long, wide, bars, index or members)";
inline constexpr const char* NO_TRADING_DAYS =
    "membership needs trading days, and the database holds no Close rows: import the prices first, or in the "
    "same run";
inline constexpr const char* NO_RETURN_COLUMN = "index quotes need a close or a daily_return column";

// `key` is the id's first six characters and `other` is the id that claimed the key first. For
// example, 000001.XSHG reads "shares the instrument key 000001 with 000001.XSHE".
inline std::string shared_key(std::string_view key, std::string_view other) {
  return "shares the instrument key " + std::string(key) + " with " + std::string(other) +
         " (the build keeps one column per key); every row of this id is left out";
}

inline std::string unknown_factor(std::string_view closest) {
  // `closest` is the known factor name nearest to the one written.
  return "an unknown factor (did you mean " + std::string(closest) + "?)";
}

inline std::string conflict(double earlier) {
  // std::to_string prints six decimals, so an earlier value of 2.5 reads "2.500000".
  return "repeats the instrument, date and factor of an earlier row, which has the value " + std::to_string(earlier);
}

inline constexpr const char* INDEX_CONFLICT = "repeats the index and date of an earlier row, which has other values";

inline std::string missing_column(std::string_view layout) {
  return "the " + std::string(layout) + " layout needs this column";
}

inline std::string width(std::size_t fields, std::size_t header) {
  return std::to_string(fields) + " fields where the header has " + std::to_string(header);
}

inline std::string empty_cells(std::size_t count) {
  // The count adds the cells of the row checks to those counted by frame roads through
  // stored_elsewhere.
  return std::to_string(count) + " empty or NaN cells hold no value and were left out";
}

inline std::string unsuspended(std::size_t count) {
  return std::to_string(count) +
         " rq_is_suspended rows of 0/false left out: only suspended days need a flag (a day without one "
         "trades as usual)";
}

inline std::string dividends_converted(std::size_t count) {
  // `count` is the number of values multiplied: 0.35 per share is stored as 3.5.
  return "rq_get_dividend: " + std::to_string(count) +
         " values read as per share and stored × 10, as per 10 shares before tax";
}

inline std::string splits_converted(std::size_t count) {
  return "split_coefficient_to: " + std::to_string(count) +
         " values read as a ratio (shares after per share before) and stored × 10, as shares after per 10 before";
}

inline std::string industry_codes(std::string_view listed) {
  return "industry text codes numbered in the table industry_codes: " + std::string(listed);
}

inline std::string daily_returns_filled(std::size_t count) {
  // Closes are taken in order within each index, so an index with a single close fills nothing.
  return std::to_string(count) +
         " index rows without daily_return got it from consecutive closes of their index (the first close of "
         "each index has none)";
}

inline std::string columns_left_out(std::string_view file, std::string_view columns) {
  // `columns` is a single text that already lists the column names, and `file` is the frame's
  // name.
  return std::string(file) +
         ": columns left out (no factor of that name, and no --map for them): " + std::string(columns);
}

}  // namespace velmora::backtest::import::messages
