#pragma once

// The datasets the price rules check: the base matrices that keep a price source as it was read, in the
// derivation table's order, the close first. A price added to the source table and kept as read by a row
// of the derivation table is checked as a price.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "derive/derivation_table.h"
#include "velmora/source_factors.h"

namespace velmora::backtest::check {

// Compares names rather than asking source_factor(): a sanitized, position-independent build cannot
// compare the table's address with null in a constant expression.
constexpr bool holds_price_as_read(const derive::BaseMatrixRow& row) {
  return row.kept_as_read && std::any_of(SOURCE_FACTORS.begin(), SOURCE_FACTORS.end(), [&](const SourceFactor& f) {
           return f.name == row.reads[0] && f.kind == SourceKind::price;
         });
}

inline constexpr std::size_t PRICE_DATASET_COUNT = static_cast<std::size_t>(
    std::count_if(derive::DERIVATION_TABLE.begin(), derive::DERIVATION_TABLE.end(), holds_price_as_read));

// Literals of the derivation table: `.data()` is a null-terminated text.
inline constexpr std::array<std::string_view, PRICE_DATASET_COUNT> PRICE_DATASETS = [] {
  std::array<std::string_view, PRICE_DATASET_COUNT> keys{};
  std::size_t next = 0;
  for (const derive::BaseMatrixRow& row : derive::DERIVATION_TABLE)
    if (holds_price_as_read(row)) keys[next++] = row.key;
  return keys;
}();

}  // namespace velmora::backtest::check
