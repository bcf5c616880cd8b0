/*
 * Normalises a start and an end date to eight-digit text once, then derives each date's dashed
 * query form and its ddb form from that text.
 */
#include "velmora/backtest/build_range.h"

#include "velmora/backtest/dates.h"

namespace velmora::backtest {

// `normalize_yyyymmdd` throws `ValueError` on unparseable text, so a `BuildRange` always holds
// valid dates. The derived members read `start_` and `end_`, which must therefore be declared
// before them.
BuildRange::BuildRange(std::string_view start, std::string_view end)
    : start_(*normalize_yyyymmdd(start)),
      end_(*normalize_yyyymmdd(end)),
      query_start_(query_date(start_)),
      query_end_(query_date(end_)),
      ddb_start_(ddb_backtest_date(start_)),
      ddb_end_(ddb_backtest_date(end_)) {}

std::string query_date(const std::string& yyyymmdd) {
  // Expects at least eight characters, e.g. "20240315" gives "2024-03-15".
  return yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2);
}

std::string ddb_backtest_date(std::string text) {
  // Seven all-digit characters get a trailing "0", e.g. "2024031" gives "20240310". Any other text
  // is returned unchanged.
  const bool seven_digits = text.size() == 7 && text.find_first_not_of("0123456789") == std::string::npos;
  return seven_digits ? text + "0" : text;
}

}  // namespace velmora::backtest
