#pragma once

// The derivation table: one row per base matrix, in the order in which payloads and stores hold them, with
// its storage type, the source factors it is derived from, whether it is its one source kept as read, and
// otherwise its kernel, how far along the dates the kernel looks and whether the matrix is sparse.
// Every list about the base matrices comes from here: the vocabulary's BASE_MATRIX_DTYPE, the datasets that
// hold a source as read (which an update reads back from the store), the base matrices that a column a
// source gained may change, the rows an update derives again, the rows and datasets the check expects
// without values, and the order in which the derivation fills its result. A new base matrix is one row here
// and one kernel in kernels.cc.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "derive/kernels.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest::derive {

// At most this many source factors feed one base matrix.
inline constexpr std::size_t MAX_SOURCES_PER_MATRIX = 3;

using Kernel = WideMatrix (*)(const BaseMatrixRow& row, const MatrixMap& source);

// How many dates of its first source a kernel reads around the row it computes: a row's cells depend on
// the `back` dates before it and the `ahead` dates after it, and on nothing further. The first `back` and
// the last `ahead` rows of the matrix hold no value by construction.
struct Reach {
  std::size_t back = 0;
  std::size_t ahead = 0;
};

struct BaseMatrixRow {
  std::string_view key;
  std::string_view dtype;  // FLOAT_STORAGE_DTYPE or BOOL_STORAGE_DTYPE
  // The source factors whose cells the matrix reads, by factor name; the unused places are empty.
  std::array<std::string_view, MAX_SOURCES_PER_MATRIX> reads;
  // The matrix is its one source, unchanged.
  bool kept_as_read = false;
  // The derivation of a matrix not kept as read.
  Kernel kernel = nullptr;
  Reach reach = {};
  // The matrix keeps only the rows between the first and the last date of this source, so a change of that
  // source's last date changes its rows after the old one; empty when the rows are not cut so.
  std::string_view rows_within = "";
  // A cell without a value is no gap: the matrix holds values only on the days of an event.
  bool sparse = false;

  // The names of `reads` without the unused places.
  constexpr std::span<const std::string_view> sources() const {
    return {reads.begin(), static_cast<std::size_t>(std::find(reads.begin(), reads.end(), "") - reads.begin())};
  }
  constexpr bool reads_source(std::string_view factor) const {
    const auto names = sources();
    return std::find(names.begin(), names.end(), factor) != names.end();
  }
};

inline constexpr std::string_view FLOAT_MATRIX = FLOAT_STORAGE_DTYPE;
inline constexpr std::string_view BOOL_MATRIX = BOOL_STORAGE_DTYPE;

inline constexpr std::array<BaseMatrixRow, 12> DERIVATION_TABLE = {{
    {"industry_matrix", FLOAT_MATRIX, {"rq_industry_exposure_new"}, true},
    {"close_price", FLOAT_MATRIX, {"Close"}, true},
    {"open_price", FLOAT_MATRIX, {"Open"}, true},
    {"close_price_valid", FLOAT_MATRIX, {"Close"}, false, derived::close_price_valid},
    {"prev_close", FLOAT_MATRIX, {"Close"}, false, derived::prev_close, {.back = 1}},
    {"buy_price", FLOAT_MATRIX, {"tick_vwap_price_935_1005"}, true},
    {"sell_price", FLOAT_MATRIX, {"tick_vwap_price_925_1000"}, true},
    {"rq_get_split", FLOAT_MATRIX, {"split_coefficient_to", "Close"}, false, derived::rq_get_split, {}, "Close", true},
    {"rq_get_dividend", FLOAT_MATRIX, {"rq_get_dividend", "Close"}, false, derived::rq_get_dividend, {}, "Close",
     true},
    {"can_buy_stock", BOOL_MATRIX, {"tick_vwap_price_935_1005", "limit_up", "rq_is_suspended"}, false,
     derived::can_buy_stock},
    {"cant_sell_stock", BOOL_MATRIX, {"tick_vwap_price_925_1000", "limit_down", "rq_is_suspended"}, false,
     derived::cant_sell_stock},
    {"forward_return_rank_cache", FLOAT_MATRIX, {"Open"}, false, derived::forward_return_rank_cache, {.ahead = 2}},
}};

// The row of `key`; nothing for a key the table has no row for.
constexpr const BaseMatrixRow* derivation_row(std::string_view key) {
  for (const BaseMatrixRow& row : DERIVATION_TABLE)
    if (row.key == key) return &row;
  return nullptr;
}

}  // namespace velmora::backtest::derive
