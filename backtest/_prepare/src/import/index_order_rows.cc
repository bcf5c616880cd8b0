/*
 * Holds factor rows as 16-byte records whose 64-bit key packs factor, date and instrument numbers,
 * then sorts them and hands them back one (factor, date) group at a time. hold() numbers names in
 * first-seen order and refuses a row when a number range runs out or its date fails. release()
 * swaps each factor number for its rank by text, sorts, rebuilds each group into a reused buffer,
 * then forgets rows and names, so numbering restarts at the next hold().
 */
#include "import/index_order_rows.h"

#include <algorithm>
#include <numeric>

namespace velmora::backtest::import {

namespace {

// Key layout from the top: factor 14 bits, date 23, instrument 27; the assert keeps them filling
// one word exactly.
constexpr int ID_BITS = 27, DATE_BITS = 23, FACTOR_BITS = 14;
static_assert(ID_BITS + DATE_BITS + FACTOR_BITS == 64);
constexpr std::uint32_t MAX_IDS = std::uint32_t{1} << ID_BITS;
constexpr std::uint32_t MAX_FACTORS = std::uint32_t{1} << FACTOR_BITS;
// The date and instrument bits, kept when release() puts a rank in place of the factor bits.
constexpr std::uint64_t BELOW_FACTOR = (std::uint64_t{1} << (ID_BITS + DATE_BITS)) - 1;

bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// "YYYY-MM-DD" as ((year × 16) + month) × 32 + day, which orders as the text does and fits DATE_BITS;
// -1 for any other text.
std::int64_t date_code(const char (&date)[10]) {
  const std::string_view text(date, sizeof date);
  if (text[4] != '-' || text[7] != '-' || !digits(text.substr(0, 4)) || !digits(text.substr(5, 2)) ||
      !digits(text.substr(8, 2)))
    return -1;
  const int month = number(text.substr(5, 2)), day = number(text.substr(8, 2));
  // Months up to 12 and days up to 31 fit their 4 and 5 bits, so the code decodes back to the same
  // text: 2024-03-15 gives (2024×16+3)×32+15 = 1036399.
  if (month > 12 || day > 31) return -1;
  return (std::int64_t{number(text.substr(0, 4))} * 16 + month) * 32 + day;
}

// Inverse of date_code: year from bit 9 up, month in bits 5–8, day in bits 0–4, each written
// zero-padded from its last digit.
void date_text(std::uint64_t code, char (&date)[10]) {
  auto put = [&](int at, int width, std::uint64_t value) {
    for (int digit = width - 1; digit >= 0; --digit, value /= 10)
      date[at + digit] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, code >> 9);
  date[4] = '-';
  put(5, 2, code >> 5 & 15);
  date[7] = '-';
  put(8, 2, code & 31);
}

}  // namespace

std::uint32_t IndexOrderRows::Names::number(std::string_view name, std::uint32_t limit) {
  // Same pointer and length as the previous name means the same storage again, so the map lookup
  // is skipped.
  if (!names.empty() && name.data() == last.data() && name.size() == last.size()) return last_number;
  std::uint32_t found;
  if (const auto known = numbers.find(name); known != numbers.end()) {
    found = known->second;
  } else {
    // No number is left: returning `limit` tells hold() to refuse the row.
    if (names.size() >= limit) return limit;
    found = static_cast<std::uint32_t>(names.size());
    names.push_back(name);
    numbers.emplace(name, found);
  }
  last = name;
  last_number = found;
  return found;
}

void IndexOrderRows::Names::clear() {
  names.clear();
  numbers.clear();
  last = {};
}

bool IndexOrderRows::hold(const FactorRow& row) {
  const std::int64_t date = date_code(row.date);
  if (date < 0) return false;
  const std::uint32_t factor = factors_.number(row.factor, MAX_FACTORS);
  if (factor == MAX_FACTORS) return false;
  const std::uint32_t id = ids_.number(row.id, MAX_IDS);
  if (id == MAX_IDS) return false;
  // Grown by doubling up to the bound, not reserved at it: a daily file's few rows take little memory.
  if (rows_.size() == rows_.capacity())
    rows_.reserve(std::min(max_rows_, std::max<std::size_t>(4096, rows_.capacity() * 2)));
  // Every refusal above comes before this push, so a refused row leaves nothing held.
  rows_.push_back({std::uint64_t{factor} << (ID_BITS + DATE_BITS) |
                       static_cast<std::uint64_t>(date) << ID_BITS | id,
                   row.value});
  return true;
}

void IndexOrderRows::release(const std::function<void(std::span<const FactorRow>)>& pair) {
  // The factors by text, and each number's rank among them.
  std::vector<std::uint32_t> by_text(factors_.names.size()), rank(factors_.names.size());
  std::iota(by_text.begin(), by_text.end(), 0u);
  std::sort(by_text.begin(), by_text.end(),
            [&](std::uint32_t a, std::uint32_t b) { return factors_.names[a] < factors_.names[b]; });
  for (std::uint32_t position = 0; position < by_text.size(); ++position) rank[by_text[position]] = position;
  for (Row& row : rows_) {
    // Factor numbers follow first sight, not text; with ranks in their place, a plain integer sort
    // orders rows by factor text, then date, then instrument number.
    const std::uint64_t factor_rank = rank[row.order >> (ID_BITS + DATE_BITS)];
    row.order = factor_rank << (ID_BITS + DATE_BITS) | (row.order & BELOW_FACTOR);
  }
  std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.order < b.order; });

  for (auto first = rows_.begin(); first != rows_.end();) {
    const std::uint64_t factor_and_date = first->order >> ID_BITS;
    const auto last = std::find_if(first, rows_.end(), [&](const Row& row) { return row.order >> ID_BITS != factor_and_date; });
    // by_text turns the rank back into the factor's number, which indexes its name.
    const std::string_view factor = factors_.names[by_text[factor_and_date >> DATE_BITS]];
    char date[10];
    date_text(factor_and_date & ((std::uint64_t{1} << DATE_BITS) - 1), date);
    for (auto row = first; row != last; ++row) {
      FactorRow& out = piece_.emplace_back();
      out.factor = factor;
      // The low 27 bits are the instrument's number, an index into ids_.names.
      out.id = ids_.names[row->order & (MAX_IDS - 1)];
      std::copy(date, date + sizeof date, out.date);
      out.value = row->value;
    }
    // piece_ is cleared right after, so `pair` must not keep the span.
    pair(piece_);
    piece_.clear();
    first = last;
  }
  rows_.clear();
  factors_.clear();
  ids_.clear();
}

}  // namespace velmora::backtest::import
