#pragma once

// The derivation table: one row per base matrix, in the order in which payloads and stores hold them, with
// its storage type, the source factors it is derived from, and whether it is its one source kept as read.
// Every list about the base matrices comes from here: the vocabulary's BASE_MATRIX_DTYPE, the datasets that
// hold a source as read (which an update reads back from the store), the base matrices that a column a
// source gained may change, and the order in which the derivation fills its result. A new base matrix is
// one row here and one kernel in base_matrices.cc.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest::derive {

// At most this many source factors feed one base matrix.
inline constexpr std::size_t MAX_SOURCES_PER_MATRIX = 3;

struct BaseMatrixRow {
  std::string_view key;
  std::string_view dtype;  // FLOAT_STORAGE_DTYPE or BOOL_STORAGE_DTYPE
  // The source factors whose cells the matrix reads, by factor name; the unused places are empty.
  std::array<std::string_view, MAX_SOURCES_PER_MATRIX> reads;
  // The matrix is its one source, unchanged.
  bool kept_as_read = false;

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
    {"close_price_valid", FLOAT_MATRIX, {"Close"}},
    {"prev_close", FLOAT_MATRIX, {"Close"}},
    {"buy_price", FLOAT_MATRIX, {"tick_vwap_price_935_1005"}, true},
    {"sell_price", FLOAT_MATRIX, {"tick_vwap_price_925_1000"}, true},
    {"rq_get_split", FLOAT_MATRIX, {"split_coefficient_to", "Close"}},
    {"rq_get_dividend", FLOAT_MATRIX, {"rq_get_dividend", "Close"}},
    {"can_buy_stock", BOOL_MATRIX, {"tick_vwap_price_935_1005", "limit_up", "rq_is_suspended"}},
    {"cant_sell_stock", BOOL_MATRIX, {"tick_vwap_price_925_1000", "limit_down", "rq_is_suspended"}},
    {"forward_return_rank_cache", FLOAT_MATRIX, {"Open"}},
}};

}  // namespace velmora::backtest::derive
