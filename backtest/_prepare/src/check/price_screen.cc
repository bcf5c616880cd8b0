#include "check/price_screen.h"

#include <cmath>
#include <limits>

#include "check/market_rules.h"
#include "check/vector_clones.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest::check {

namespace {

// Zero, negative or infinite: not a price (NaN is a missing value, not an invalid one).
bool invalid(double value) { return (value <= 0.0) | (value == std::numeric_limits<double>::infinity()); }

// A price the detailed rules report on: in the wrong unit against the previous close, or outside the limits.
bool price_suspect(double price, double previous, bool known_previous, bool limits, double up, double down) {
  // Every condition computed, joined without a branch.
  const bool present = !std::isnan(price);
  const bool scale_error = is_scale_error(price, previous);
  const bool outside = outside_limits(price, up, down);
  return present & ((known_previous & scale_error) | (limits & outside));
}

// `taken` when `take` is 1, `kept` when 0.
std::uint64_t masked(std::uint64_t take, std::uint64_t taken, std::uint64_t kept) {
  const std::uint64_t mask = std::uint64_t{0} - take;
  return kept ^ ((kept ^ taken) & mask);
}

// Carries the state of each instrument whose cell is not picked and has a close past the cell; returns their
// number. Stored through masks rather than selects, so that the compiler keeps every store (a store on one
// branch only stops the vectorisation); the parameters, not locals, tell it that nothing aliases.
// Always inlined, so that each of screen_row's builds compiles it for its own processor.
[[gnu::always_inline]] inline std::size_t carry_state(
    const double* __restrict close_cells, const std::uint64_t* __restrict picked, std::uint64_t row,
    std::size_t instruments, double* __restrict previous_close, std::uint64_t* __restrict previous_row,
    std::uint64_t* __restrict closes_seen,
    double* __restrict run_close, std::uint64_t* __restrict run_length, std::uint64_t* __restrict run_start,
    std::uint64_t* __restrict run_end) {
  std::size_t closes = 0;
  for (std::size_t j = 0; j < instruments; ++j) {
    const double close = close_cells[j];
    const std::uint64_t same = close == run_close[j];
    const std::uint64_t has_close = close == close;  // not NaN
    const std::uint64_t advance = has_close & (picked[j] ^ 1);
    run_length[j] = masked(advance, run_length[j] * same + 1, run_length[j]);  // one more, or a new run
    run_start[j] = masked(advance & (same ^ 1), row, run_start[j]);
    run_end[j] = masked(advance, row, run_end[j]);
    run_close[j] = advance ? close : run_close[j];
    previous_close[j] = advance ? close : previous_close[j];
    previous_row[j] = masked(advance, row, previous_row[j]);
    closes_seen[j] += advance;
    closes += advance;
  }
  return closes;
}

}  // namespace

PriceState::PriceState(std::size_t instruments)
    : previous_close(instruments, NaN),
      previous_row(instruments, 0),
      closes_seen(instruments, 0),
      run_close(instruments, NaN),
      run_length(instruments, 0),
      run_start(instruments, 0),
      run_end(instruments, 0) {}

VELMORA_VECTOR_CLONES std::size_t screen_row(const PriceRow& cells, std::size_t row, const double* band,
                                             PriceState& state, std::uint64_t* needs_rules) {
  // Local restrict pointers, so that the compiler knows the stores touch no cell and the loops vectorise.
  const double* __restrict close_cells = cells.close;
  const double* __restrict open_cells = cells.open;
  const double* __restrict buy_cells = cells.buy;
  const double* __restrict sell_cells = cells.sell;
  const double* __restrict limit_up = cells.limit_up;
  const double* __restrict limit_down = cells.limit_down;
  const double* __restrict suspended = cells.suspended;
  const double* __restrict split_cells = cells.split;
  const double* __restrict dividend_cells = cells.dividend;
  const double* __restrict board_band = band;
  double* __restrict previous_close = state.previous_close.data();
  std::uint64_t* __restrict previous_row = state.previous_row.data();
  std::uint64_t* __restrict closes_seen = state.closes_seen.data();
  double* __restrict run_close = state.run_close.data();
  std::uint64_t* __restrict run_length = state.run_length.data();
  std::uint64_t* __restrict run_start = state.run_start.data();
  std::uint64_t* __restrict run_end = state.run_end.data();
  std::uint64_t* __restrict picked = needs_rules;
  const std::size_t instruments = state.previous_close.size();

  for (std::size_t j = 0; j < instruments; ++j) {
    const double previous = previous_close[j], close = close_cells[j], open = open_cells[j];
    const double buy = buy_cells[j], sell = sell_cells[j], up = limit_up[j], down = limit_down[j];
    const double split = split_cells[j];
    const bool known_previous = std::isfinite(previous);
    const bool up_missing = std::isnan(up), down_missing = std::isnan(down);
    const bool limits = !(up_missing | down_missing);
    const bool traded = !std::isnan(close);
    // Every condition is computed and or-ed in, never short-circuited: a branch per cell would cost more
    // than the comparisons it skipped. Any split but 1 and any dividend changes the reference the rules
    // judge the day by.
    const bool dividend = std::isfinite(dividend_cells[j]);
    bool pick = (std::isfinite(split) & (split != 1.0)) | dividend;
    for (const double price : {close, open, buy, sell, up, down}) pick |= invalid(price);
    const bool band_broken = known_previous & !band_fits(previous, up, down);
    pick |= limits & ((up <= down) | band_broken);
    pick |= (suspended[j] == 1.0) & traded;
    for (const double price : {close, open, buy, sell})
      pick |= price_suspect(price, previous, known_previous, limits, up, down);
    const bool outside_board_band = !within_band(close, previous, board_band[j]);
    pick |= traded & !limits & known_previous & (closes_seen[j] >= UNLIMITED_LISTING_DAYS) & outside_board_band;
    pick |= traded & (close != run_close[j]) & (run_length[j] >= STALE_CLOSE_RUN);
    picked[j] = pick;
  }

  return carry_state(close_cells, picked, row, instruments, previous_close, previous_row, closes_seen, run_close,
                     run_length, run_start, run_end);
}

}  // namespace velmora::backtest::check
