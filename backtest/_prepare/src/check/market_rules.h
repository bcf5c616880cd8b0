#pragma once

// What the market allows, as the checks need it: the price-limit bands of the exchanges, the adjusted
// previous close of a day with a split or dividend, what counts as a scale error, and the nominal sizes of
// the indexes whose membership a store keeps. The tests taken on every cell are inline and branch-free, so that
// the loops over whole rows that take them vectorise.

#include <array>
#include <cmath>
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

// Ratios and prices are compared with a tolerance of a tick, plus this for rounding noise.
inline constexpr double PRICE_EPSILON = 1e-9;
// Rounding noise of a comparison in ticks.
inline constexpr double TICK_SLACK = PRICE_TICK * (1.0 + 1e-6);

// A price rounded to the tick, half up, as the exchanges round limit prices. Taken on every cell, so without
// a call or a branch (a loop over a row vectorises it): below 2^52 ticks, adding and taking away 2^52 rounds
// to a whole number of ticks, one less when that rounded up, which is the floor; above, every number is whole.
// REQUIRES: price >= 0 or NaN.
inline constexpr double TICKS_PER_UNIT = 1.0 / PRICE_TICK;
inline double round_to_tick(double price) {
  const double ticks = price * TICKS_PER_UNIT + 0.5;
  const double nearest = (ticks + 0x1p52) - 0x1p52;
  const double whole = nearest - static_cast<double>(nearest > ticks);
  return (ticks < 0x1p52 ? whole : ticks) * PRICE_TICK;
}

// True when some market band width gives `limit_up` and `limit_down` from `previous_close`, within a tick.
// The widths lie far apart, so only the one nearest to the limit-up price's can fit: the first whose midpoint
// with the next one lies at or above it, chosen by selects rather than branches, as this runs on every cell.
// REQUIRES: previous_close > 0 or NaN (false then).
inline bool band_fits(double previous_close, double limit_up, double limit_down) {
  double width = MARKET_BAND_WIDTHS.back();
  for (std::size_t i = MARKET_BAND_WIDTHS.size() - 1; i-- > 0;) {
    const double midpoint = (MARKET_BAND_WIDTHS[i] + MARKET_BAND_WIDTHS[i + 1]) / 2.0;
    width = limit_up <= previous_close * (1.0 + midpoint) ? MARKET_BAND_WIDTHS[i] : width;
  }
  const bool up_fits = std::abs(limit_up - round_to_tick(previous_close * (1.0 + width))) <= TICK_SLACK;
  const bool down_fits = std::abs(limit_down - round_to_tick(previous_close * (1.0 - width))) <= TICK_SLACK;
  return up_fits & down_fits;  // both computed, joined without a branch
}

// True when `price` lies beyond a tick outside [limit_down, limit_up].
inline bool outside_limits(double price, double limit_up, double limit_down) {
  return (price > limit_up + PRICE_TICK + PRICE_EPSILON) | (price < limit_down - PRICE_TICK - PRICE_EPSILON);
}

// True when `close` lies within the limit prices `band` gives from `reference` (rounded to the tick, as the
// exchanges round them), with a tick of slack each way, as outside_limits allows.
inline bool within_band(double close, double reference, double band) {
  const bool below_upper = close <= round_to_tick(reference * (1.0 + band)) + PRICE_TICK + PRICE_EPSILON;
  const bool above_lower = close >= round_to_tick(reference * (1.0 - band)) - PRICE_TICK - PRICE_EPSILON;
  return below_upper & above_lower;  // both computed, joined without a branch
}

// The widest band an instrument's board allows, from its key: 20 % for ChiNext (300, 301) and STAR (688,
// 689), 30 % for the Beijing exchange (4, 8, 92), 10 % elsewhere.
double board_band(std::string_view instrument);

// The previous close a day's move is taken against: for a split ratio `split` (shares after per share
// before; NaN for none) and a cash dividend per share after tax `dividend` (NaN for none), the ex-rights
// reference price (previous close − dividend before tax) ÷ split.
double adjusted_previous_close(double previous_close, double split, double dividend);

// True when `price` is about 100 times or 1/100 of `previous_close`.
inline bool is_scale_error(double price, double previous_close) {
  return ((price >= SCALE_RATIO_LOW * previous_close) & (price <= SCALE_RATIO_HIGH * previous_close)) |
         ((price * SCALE_RATIO_LOW <= previous_close) & (price * SCALE_RATIO_HIGH >= previous_close));
}

// The member count an index is defined with, from the code in its membership factor's name
// ("rq_index_components_new_000300.XSHG" → 300), or nothing for an index of no fixed size.
std::optional<double> nominal_index_size(std::string_view component_name);

}  // namespace velmora::backtest::check
