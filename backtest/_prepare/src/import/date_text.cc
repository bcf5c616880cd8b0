/*
 * Turns date text into the ten bytes YYYY-MM-DD. The two fixed forms are recognised by their
 * length and separators, while an explicit format is walked byte by byte by read_formatted. In
 * both cases the numbers must form a real calendar date before write fills the output. The
 * constructor refuses any format that lacks one of %Y, %m or %d or repeats one.
 */
#include "import/date_text.h"

#include <chrono>

#include "messages/import.h"
#include "velmora/errors.h"

namespace velmora::backtest::import {

namespace {

// Fails when the range runs past the text or holds a non-digit; `out` may hold a partial number on
// failure.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& out) {
  if (from + count > text.size()) return false;
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

bool on_calendar(int year, int month, int day) {
  using namespace std::chrono;
  // The year bound keeps to the four digits write prints; ok() refuses a date such as 2023-02-29
  // or month 13.
  return year >= 1 && year <= 9999 &&
         year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
             .ok();
}

// Fills exactly 10 bytes with no terminating zero, each part from its last digit: 2024, 3, 7 gives
// "2024-03-07".
void write(int year, int month, int day, char* out) {
  const int parts[3] = {year, month, day};
  const int widths[3] = {4, 2, 2};
  char* at = out;
  for (int p = 0; p < 3; ++p) {
    if (p) *at++ = '-';
    int value = parts[p];
    for (int w = widths[p] - 1; w >= 0; --w) {
      at[w] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += widths[p];
  }
}

}  // namespace

DateReader::DateReader(std::string format) : format_(std::move(format)) {
  if (format_.empty()) return;
  for (const char* field : {"%Y", "%m", "%d"}) {
    const auto first = format_.find(field);
    if (first == std::string::npos || format_.find(field, first + 1) != std::string::npos)
      throw ValueError(messages::date_format_fields(format_));
  }
}

bool DateReader::read_formatted(std::string_view text, int& year, int& month, int& day) const {
  // A '%' as the last byte of the format is no field and is matched as a literal.
  const auto field_at = [&](std::size_t f) { return f + 1 < format_.size() && format_[f] == '%'; };
  std::size_t at = 0;
  for (std::size_t f = 0; f < format_.size(); ++f) {
    if (field_at(f)) {
      const char field = format_[++f];
      int* target = field == 'Y' ? &year : field == 'm' ? &month : field == 'd' ? &day : nullptr;
      // Any field letter other than Y, m or d makes the text unreadable.
      if (!target) return false;
      // A year has four digits. A month or a day has two, or one when no field of the format touches it
      // (in "%d.%m.%Y" "1.2.2024" reads; in "%Y%m%d" a single digit would leave "2024111" undecided
      // between January 11th and November 1st, so both fields there take exactly two).
      const bool touches_a_field = (f >= 3 && field_at(f - 3)) || field_at(f + 1);
      const bool next_is_digit = at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9';
      // In "%d.%m.%Y" with "12.3.2024", the day sees the digit '2' after it and takes 2 digits;
      // the month sees '.' and takes 1.
      const std::size_t width = field == 'Y' ? 4 : touches_a_field || next_is_digit ? 2 : 1;
      if (!digits(text, at, width, *target)) return false;
      at += width;
    } else {
      if (at >= text.size() || text[at] != format_[f]) return false;
      ++at;
    }
  }
  // Bytes left after the format refuse the text.
  return at == text.size();
}

bool DateReader::read(std::string_view text, char* out) const {
  int year = 0, month = 0, day = 0;
  if (!format_.empty()) {
    if (!read_formatted(text, year, month, day)) return false;
  } else if (text.size() == 8) {
    if (!digits(text, 0, 4, year) || !digits(text, 4, 2, month) || !digits(text, 6, 2, day)) return false;
  } else if (text.size() == 10 && (text[4] == '-' || text[4] == '/') && text[7] == text[4]) {
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day)) return false;
  } else {
    return false;
  }
  if (!on_calendar(year, month, day)) return false;
  write(year, month, day, out);
  return true;
}

}  // namespace velmora::backtest::import
