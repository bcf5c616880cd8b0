/*
 * Turns dates held as text, DateTime cells or plain integers into YYYYMMDD integer keys, so that
 * date filters become integer comparisons. bound_key applies the same text parsing to optional
 * user bounds and throws ValueError on a malformed one, and dashed renders a key back as text.
 */
#include "date_keys.h"

#include <cstdio>

#include "messages.h"
#include "velmora/errors.h"

namespace velmora::detail {

namespace {

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // An empty piece counts as not numeric, so a zero-length substring never passes.
  return !text.empty();
}

std::int32_t digits_value(std::string_view text) {
  std::int32_t value = 0;
  // Assumes all_digits has already passed; e.g. "0305" gives 305.
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
std::int32_t key_from_days(std::int64_t days) {
  // Produces the key directly: day 0 ends as year 1970, month 1, day 1, which gives 19700101.
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return static_cast<std::int32_t>(year * 10000 + month * 100 + day);
}

}  // namespace

std::optional<std::int32_t> date_key(std::string_view text) {
  // Compact form: "20240305" is read as the number 20240305.
  if (text.size() == 8 && all_digits(text)) return digits_value(text);
  // Dashed form, optionally followed by a time after a space or 'T': "2024-03-05T10:00" gives
  // 20240305, while "2024-03-05Z" is refused because position 10 is neither.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-' && all_digits(text.substr(0, 4)) &&
      all_digits(text.substr(5, 2)) && all_digits(text.substr(8, 2)) &&
      (text.size() == 10 || text[10] == ' ' || text[10] == 'T')) {
    return digits_value(text.substr(0, 4)) * 10000 + digits_value(text.substr(5, 2)) * 100 +
           digits_value(text.substr(8, 2));
  }
  return std::nullopt;
}

std::optional<std::int32_t> cell_date_key(const Cell& cell) {
  if (const auto* text = std::get_if<std::string>(&cell)) return date_key(*text);
  if (const auto* when = std::get_if<DateTime>(&cell)) {
    constexpr std::int64_t MICROS_PER_DAY = 86'400'000'000;
    // Floors instead of truncating, so an instant before the epoch lands on the previous day:
    // micros -1 gives days -1 and key 19691231.
    std::int64_t days = when->micros / MICROS_PER_DAY - (when->micros % MICROS_PER_DAY < 0 ? 1 : 0);
    return key_from_days(days);
  }
  if (const auto* number = std::get_if<std::int64_t>(&cell)) {
    // An integer is taken as an already formed key only when it lies in this range; other integers
    // yield no key.
    if (*number >= 10000101 && *number <= 99991231) return static_cast<std::int32_t>(*number);
  }
  return std::nullopt;
}

std::optional<std::int32_t> bound_key(const std::optional<std::string>& bound) {
  if (!bound) return std::nullopt;
  std::optional<std::int32_t> key;
  // A bound must be exactly 8 or 10 characters, so a bound with a time part, which date_key itself
  // would accept, is refused here.
  if (bound->size() == 8 || bound->size() == 10) key = date_key(*bound);
  if (!key) throw ValueError(messages::date_bound(*bound));
  return key;
}

std::string dashed(std::int32_t key) {
  char text[16];
  // E.g. 20240305 prints as "2024-03-05".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", key / 10000, key / 100 % 100, key % 100);
  return text;
}

}  // namespace velmora::detail
