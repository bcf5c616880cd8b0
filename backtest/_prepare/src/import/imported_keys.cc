#include "import/imported_keys.h"

#include <chrono>

namespace velmora::backtest::import {

namespace {

int digits(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// Days from 0001-01-01 (day 0) of a "YYYY-MM-DD" date, which the import has checked already.
std::uint64_t day_number(std::string_view date) {
  using namespace std::chrono;
  constexpr sys_days FIRST = year{1} / January / 1;
  const sys_days day = year{digits(date, 0, 4)} / static_cast<unsigned>(digits(date, 5, 2)) /
                       static_cast<unsigned>(digits(date, 8, 2));
  return static_cast<std::uint64_t>((day - FIRST).count());
}

// Where a key's search starts. Fibonacci hashing spreads keys that differ in their low bits only
// (consecutive spans and ids).
std::size_t home(std::uint64_t key, std::size_t mask) { return (key * 0x9E3779B97F4A7C15ull) >> 20 & mask; }

}  // namespace

std::uint64_t ImportedKeys::Names::number(std::string_view name) {
  auto found = numbers.find(name);
  if (found != numbers.end()) return found->second;
  kept.emplace_back(name);
  return numbers.emplace(kept.back(), kept.size() - 1).first->second;
}

ImportedKeys::DayBits& ImportedKeys::days_of(std::uint64_t key) {
  for (;;) {
    const std::size_t mask = spans_.size() - 1;
    for (std::size_t at = home(key, mask);; at = (at + 1) & mask) {
      if (spans_[at].key == key) return spans_[at].days;
      if (spans_[at].key != EMPTY) continue;
      if (2 * (span_count_ + 1) > spans_.size()) break;  // grow first
      ++span_count_;
      spans_[at].key = key;
      return spans_[at].days;
    }
    std::vector<Span> old(spans_.size() * 2);
    old.swap(spans_);
    const std::size_t wider = spans_.size() - 1;
    for (const Span& span : old) {
      if (span.key == EMPTY) continue;
      std::size_t at = home(span.key, wider);
      while (spans_[at].key != EMPTY) at = (at + 1) & wider;
      spans_[at] = span;
    }
  }
}

ImportedKeys::Key ImportedKeys::add(std::string_view factor, std::string_view id, std::string_view date) {
  const std::uint64_t factor_number = factors_.number(factor);
  if (ids_.kept.empty() || id != last_id_) {
    last_id_number_ = ids_.number(id);
    last_id_ = ids_.name(last_id_number_);
  }
  // Days up to 9999-12-31 take 22 bits, spans of them 13; ids get 27 bits and factors the 24 above. Beyond
  // those counts two keys may share a bit, which only makes the caller look into the database for nothing.
  const std::uint64_t day = day_number(date);
  const std::uint64_t span = (factor_number << 40) | (last_id_number_ << 13) | (day >> 9);
  std::uint64_t& word = days_of(span)[(day >> 6) & 7];
  const std::uint64_t bit = std::uint64_t{1} << (day & 63);
  const bool fresh = (word & bit) == 0;
  word |= bit;
  return {&factors_.name(factor_number), &ids_.name(last_id_number_), fresh};
}

}  // namespace velmora::backtest::import
