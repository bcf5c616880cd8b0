#pragma once

// The (factor, instrument, date) keys an import has put into a new database, one bit each, so that a repeat
// is told from a new key without a look into the database. The names are kept once each, at addresses that
// stay valid as long as the object lives (rows waiting to be written point at them). Memory grows with the
// factors × instruments × 512-day spans the keys touch, not with the number of rows.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::backtest::import {

class ImportedKeys {
 public:
  struct Key {
    const std::string* factor;  // the names as kept here
    const std::string* id;
    // True: the key is new. False: it was added before, or (past 2^27 ids or 2^24 factors) another key
    // shares its bit; the caller looks into the database, which knows.
    bool fresh;
  };

  // Adds a key; `date` is "YYYY-MM-DD".
  Key add(std::string_view factor, std::string_view id, std::string_view date);

 private:
  struct Names {
    std::uint64_t number(std::string_view name);  // 0, 1, 2 ... in the order of first sight
    const std::string& name(std::uint64_t number) const { return kept[number]; }
    std::deque<std::string> kept;  // a deque keeps each name where it is as names are added
    std::unordered_map<std::string_view, std::uint64_t> numbers;
  };
  using DayBits = std::array<std::uint64_t, 8>;  // one bit per day of a 512-day span

  // A (factor, id, span) and its days, in an open-addressing table: one probe, mostly, in one array.
  struct Span {
    std::uint64_t key = EMPTY;
    DayBits days{};
  };
  static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
  DayBits& days_of(std::uint64_t key);

  Names factors_, ids_;
  std::string_view last_id_;  // the previous key's id as kept: rows of one instrument often follow each other
  std::uint64_t last_id_number_ = 0;
  std::vector<Span> spans_ = std::vector<Span>(1024);  // a power of two, at most half full
  std::size_t span_count_ = 0;
};

}  // namespace velmora::backtest::import
