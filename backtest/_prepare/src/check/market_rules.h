#pragma once

// What the market allows, as the checks need it: the price-limit bands of the exchanges, the adjusted
// previous close of a day with a split or dividend, what counts as a scale error, and the nominal sizes of
// the indexes whose membership a store keeps.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/backtest/store_check.h"

namespace velmora::backtest::check {

// The band widths the exchanges set limit prices with: risk-warned shares, the main boards, ChiNext and
// STAR, the Beijing exchange.
inline constexpr std::array<double, 4> MARKET_BAND_WIDTHS = {0.05, 0.10, 0.20, 0.30};

// A price's ratio to the previous close that marks a unit error (a price in cents, or a close in hundreds):
// about 100 either way. Nothing the market does moves a price by this much in one day.
inline constexpr double SCALE_RATIO_LOW = 50.0;
inline constexpr double SCALE_RATIO_HIGH = 200.0;

// Closes an instrument has before the jump rule applies to it: new listings on the STAR and ChiNext boards
// trade without limits for their first five days.
inline constexpr std::size_t UNLIMITED_LISTING_DAYS = 5;

// A daily benchmark return beyond this cannot happen: no constituent may move more than 20 % in a day.
inline constexpr double BENCHMARK_RETURN_LIMIT = 0.20;

// Neighbouring days each side that a day's count is compared with, and the share of their median below
// which (or, for membership, the multiple above which) a day is an error.
inline constexpr std::size_t NEIGHBOUR_DAYS = 5;
inline constexpr double LOW_COUNT_SHARE = 0.8;
inline constexpr double HIGH_COUNT_MULTIPLE = 1.25;
// The share by which an index's typical member count may differ from its nominal size.
inline constexpr double NOMINAL_SIZE_TOLERANCE = 0.10;

// A price rounded to the tick, half up, as the exchanges round limit prices. Taken on every cell: below 2^52
// ticks the conversion to an integer floors exactly, without the call that floor() costs.
inline constexpr double TICKS_PER_UNIT = 1.0 / PRICE_TICK;
inline double round_to_tick(double price) {
  const double ticks = price * TICKS_PER_UNIT + 0.5;
  if (ticks >= 0.0 && ticks < 0x1p52) return static_cast<double>(static_cast<std::int64_t>(ticks)) * PRICE_TICK;
  return std::floor(ticks) * PRICE_TICK;
}

// True when some market band width gives `limit_up` and `limit_down` from `previous_close`, within a tick.
bool band_fits(double previous_close, double limit_up, double limit_down);

// The widest band an instrument's board allows, from its key: 20 % for ChiNext (300, 301) and STAR (688,
// 689), 30 % for the Beijing exchange (4, 8, 92), 10 % elsewhere.
double board_band(std::string_view instrument);

// The previous close a day's move is taken against: for a split ratio `split` (shares after per share
// before; NaN for none) and a cash dividend per share after tax `dividend` (NaN for none), the ex-rights
// reference price (previous close − dividend before tax) ÷ split.
double adjusted_previous_close(double previous_close, double split, double dividend);

// True when `price` is about 100 times or 1/100 of `previous_close`.
inline bool is_scale_error(double price, double previous_close) {
  return (price >= SCALE_RATIO_LOW * previous_close && price <= SCALE_RATIO_HIGH * previous_close) ||
         (price * SCALE_RATIO_LOW <= previous_close && price * SCALE_RATIO_HIGH >= previous_close);
}

// The member count an index is defined with, from the code in its membership factor's name
// ("rq_index_components_new_000300.XSHG" → 300), or nothing for an index of no fixed size.
std::optional<double> nominal_index_size(std::string_view component_name);

}  // namespace velmora::backtest::check
