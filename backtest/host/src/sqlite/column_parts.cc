/*
 * Joins column parts that were read separately into one column, and orders rows by date. unify
 * checks that the parts with values share one kind, treating int64 and float64 as one numeric
 * kind. It then replaces all-missing parts with missing cells of the chosen kind and widens int64
 * to float64 when any float64 part exists, before concatenating. date_order returns a stable
 * permutation by the text of each date.
 */
#include "sqlite/column_parts.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmora::sqlite_io {

namespace {

// A text column is all missing when every code is negative, and a variant column never is. Any
// other kind is all missing only when its validity is non-empty and every flag is zero.
bool all_missing(const Column& column) {
  if (column.type() == ColumnType::text) {
    auto codes = column.text_codes();
    return std::all_of(codes.begin(), codes.end(), [](std::int32_t code) { return code < 0; });
  }
  if (column.type() == ColumnType::variant) return false;
  auto valid = column.validity();
  return !valid.empty() && std::all_of(valid.begin(), valid.end(), [](std::uint8_t present) { return !present; });
}

// Widens int64 values to doubles, writing NaN wherever the validity flag is zero and keeping the
// mask.
Column as_float64(const Column& column) {
  auto integers = column.int64_values();
  std::vector<double> values(integers.begin(), integers.end());
  auto valid = column.validity();
  std::vector<std::uint8_t> mask(valid.begin(), valid.end());
  for (std::size_t row = 0; row < mask.size(); ++row)
    if (!mask[row]) values[row] = NAN;
  return Column::float64(std::move(values), std::move(mask));
}

}  // namespace

Column missing_column(ColumnType type, std::size_t rows) {
  switch (type) {
    case ColumnType::int64:
      return Column::int64(std::vector<std::int64_t>(rows, 0), std::vector<std::uint8_t>(rows, 0));
    case ColumnType::datetime:
      return Column::datetime(std::vector<std::int64_t>(rows, 0), std::vector<std::uint8_t>(rows, 0));
    case ColumnType::text:
      return Column::text(std::vector<std::int32_t>(rows, -1), {});
    default:
      return Column::float64(std::vector<double>(rows, NAN), std::vector<std::uint8_t>(rows, 0));
  }
}

std::optional<Column> unify(const std::vector<Column>& parts) {
  std::optional<ColumnType> kind;
  bool floats = false, integers = false;
  std::size_t rows = 0;
  for (const Column& part : parts) {
    rows += part.size();
    if (part.size() == 0 || all_missing(part)) continue;  // missing cells fit every kind
    ColumnType type = part.type();
    if (type == ColumnType::variant) return std::nullopt;
    floats |= type == ColumnType::float64;
    integers |= type == ColumnType::int64;
    if (type == ColumnType::int64) type = ColumnType::float64;  // compared as numbers below
    if (kind && *kind != type) return std::nullopt;
    kind = type;
  }
  // Only missing cells: a float64 column of NaN, as a builder fed no value makes it (also for instruments).
  if (!kind) return missing_column(ColumnType::float64, rows);
  // Numeric parts that are all int64 stay int64, and any float64 part makes the target float64.
  // For example, parts of int64, all-missing text and float64 give float64, with the text part
  // turned into NaN cells.
  const ColumnType target = *kind == ColumnType::float64 && !floats && integers ? ColumnType::int64 : *kind;
  std::vector<Column> same;
  for (const Column& part : parts) {
    if (part.size() == 0) continue;
    if (all_missing(part)) same.push_back(missing_column(target, part.size()));
    else if (part.type() == ColumnType::int64 && target == ColumnType::float64) same.push_back(as_float64(part));
    else same.push_back(part);
  }
  if (same.empty()) return missing_column(target, rows);
  return Column::concat(same);
}

std::vector<std::size_t> date_order(const Column& dates) {
  const std::vector<std::string>& dictionary = dates.dictionary();
  std::vector<std::int32_t> by_text(dictionary.size());
  std::iota(by_text.begin(), by_text.end(), 0);
  std::sort(by_text.begin(), by_text.end(), [&](std::int32_t a, std::int32_t b) {
    return dictionary[static_cast<std::size_t>(a)] < dictionary[static_cast<std::size_t>(b)];
  });
  std::vector<std::size_t> rank(dictionary.size());
  for (std::size_t r = 0; r < by_text.size(); ++r) rank[static_cast<std::size_t>(by_text[r])] = r;

  auto codes = dates.text_codes();
  bool sorted = true;
  for (std::size_t row = 1; row < codes.size() && sorted; ++row)
    sorted = rank[static_cast<std::size_t>(codes[row - 1])] <= rank[static_cast<std::size_t>(codes[row])];
  // An already ascending column returns empty, so callers can skip the reorder.
  if (sorted) return {};

  // A stable counting sort by date rank.
  std::vector<std::size_t> start(dictionary.size() + 1, 0);
  // start[r+1] counts the rows of rank r. After the prefix sum, start[r] is the first output slot
  // for rank r, and rows are placed in input order.
  for (std::int32_t code : codes) ++start[rank[static_cast<std::size_t>(code)] + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<std::size_t> positions(codes.size());
  for (std::size_t row = 0; row < codes.size(); ++row) positions[start[rank[static_cast<std::size_t>(codes[row])]]++] = row;
  return positions;
}

}  // namespace velmora::sqlite_io
