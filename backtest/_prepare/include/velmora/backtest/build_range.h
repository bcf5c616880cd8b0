#pragma once

// The closed date range of one build or read, normalised once where it is made and then carried as a value.
// It gives the three forms in which the range leaves the library:
//  - canonical "YYYYMMDD" (`start`, `end`): matrix row labels, the benchmark read, the payload's
//    "start_date" and "end_date";
//  - the factor queries' "YYYY-MM-DD" (`query_start`, `query_end`);
//  - the backtest engine's form (`ddb_start`, `ddb_end`): the canonical text, with a "0" appended should it
//    have only seven digits; the payload's "ddb_start" and "ddb_end".
//
//   BuildRange range("2024-01-01", "20241231");
//   range.start();        // "20240101"
//   range.query_start();  // "2024-01-01"

#include <string>
#include <string_view>

#include "velmora/backtest/prepare_export.h"

namespace velmora::backtest {

class VELMORA_PREPARE_EXPORT BuildRange {
 public:
  // Both dates in any form normalize_yyyymmdd accepts, the start first: ValueError for a text that is not a
  // date. A start after the end is accepted here; a build refuses it.
  BuildRange(std::string_view start, std::string_view end);

  const std::string& start() const { return start_; }
  const std::string& end() const { return end_; }
  const std::string& query_start() const { return query_start_; }
  const std::string& query_end() const { return query_end_; }
  const std::string& ddb_start() const { return ddb_start_; }
  const std::string& ddb_end() const { return ddb_end_; }

 private:
  std::string start_, end_;
  std::string query_start_, query_end_;
  std::string ddb_start_, ddb_end_;
};

// "YYYY-MM-DD" of a canonical "YYYYMMDD" text. REQUIRES: eight characters.
VELMORA_PREPARE_EXPORT std::string query_date(const std::string& yyyymmdd);

// The backtest engine's form of a date text: seven digits get a "0" appended; any other text is returned
// unchanged.
VELMORA_PREPARE_EXPORT std::string ddb_backtest_date(std::string text);

}  // namespace velmora::backtest
