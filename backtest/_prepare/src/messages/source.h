#pragma once

// The messages of the reads from the factor service: answers a build cannot use, and why a series is empty.

#include <cstddef>
#include <string>
#include <vector>

#include "velmora/failure_sentences.h"

namespace velmora::backtest::messages {

// The factor service's answers that a build cannot use.

inline constexpr FailureSentence NO_ID_OR_DATE_COLUMN{
    "因子查询返回结果缺少 order_book_id/date 列", TextPlace::whole,
    "the factor service answered factor rows without the order_book_id and date columns"};

inline constexpr FailureSentence NO_BENCHMARK_QUOTES{"基准日频数据为空: ", TextPlace::prefix,
                                                     "the factor service has no benchmark quotes in the range"};
inline std::string no_benchmark_quotes(const std::string& benchmark, const std::string& index_code) {
  return std::string(NO_BENCHMARK_QUOTES.text) + benchmark + " (" + index_code + ")";
}

inline constexpr FailureSentence NO_BENCHMARK_DATES{" 基准缺少 DataDate 列", TextPlace::suffix,
                                                    "the benchmark quotes have no date column"};
inline std::string no_benchmark_dates(const std::string& benchmark) {
  return benchmark + std::string(NO_BENCHMARK_DATES.text);
}

inline constexpr FailureSentence NO_BENCHMARK_RETURNS{" 基准缺少 daily_return/close 列", TextPlace::suffix,
                                                      "the benchmark quotes have neither a return nor a close column"};
inline std::string no_benchmark_returns(const std::string& benchmark) {
  return benchmark + std::string(NO_BENCHMARK_RETURNS.text);
}

// Why a benchmark series came out empty (its data warning gives the reason).

inline constexpr const char* NO_PARSABLE_DATE = "no row has a date that parses";

// The first ids of an answer, ", ..." when there are more.
inline std::string ids_answered(const std::vector<std::string>& ids, std::size_t at_most) {
  std::string named;
  for (std::size_t i = 0; i < ids.size() && i < at_most; ++i) named += (i ? ", " : "") + ids[i];
  if (ids.size() > at_most) named += ", ...";
  return named;
}

inline std::string no_row_of_index(const std::string& index_code, const std::string& ids) {
  return "no row has order_book_id " + index_code + " (the ids answered: " + ids + ")";
}

inline constexpr const char* RETURNS_FROM_CLOSES = "close (as the change from the previous close)";

inline std::string no_return_in(std::size_t rows, const std::string& column) {
  return "none of its " + std::to_string(rows) + " rows holds a return in " + column;
}

}  // namespace velmora::backtest::messages
