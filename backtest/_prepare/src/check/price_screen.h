#pragma once

// The price rules' first look at a day: comparisons without branches over a whole row of instruments that
// pick out the cells the detailed rules must see (a price invalid, in the wrong unit or outside the limits,
// limits of no band, a jump, a split or dividend, a suspended day with a close, a stale run ending) and carry
// every other instrument's state past its cell, as the detailed rules would. In a sound store few cells are
// picked, so the pass costs about one read of the matrices.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::backtest::check {

// One day's cells over a range of instruments, aligned with the close: entry j of each is instrument j.
struct PriceRow {
  const double* close;
  const double* open;
  const double* buy;
  const double* sell;
  const double* limit_up;    // NaN everywhere when the store keeps no limit prices
  const double* limit_down;
  const double* suspended;   // 1.0 on a suspended day
  const double* split;
  const double* dividend;
};

// The price rules' state of each instrument of a range, one entry per instrument.
struct PriceState {
  explicit PriceState(std::size_t instruments);

  // All 64 bits wide, so that a loop over them and the cells keeps one width and vectorises.
  std::vector<double> previous_close;      // the last usable close; NaN when unknown
  std::vector<std::uint64_t> previous_row; // its row
  std::vector<std::uint64_t> closes_seen;  // usable closes so far
  std::vector<double> run_close;           // the close of the current run of equal closes on traded days
  std::vector<std::uint64_t> run_length;   // its days, and its first and last rows
  std::vector<std::uint64_t> run_start;
  std::vector<std::uint64_t> run_end;
};

// For each instrument j of row `row`: needs_rules[j] = 1 when a rule may report on the cell or the cell
// changes the state otherwise than by a plain traded close, and state j is left as it was; else 0, with
// state j carried past the cell. `band[j]` is the instrument's board band. Returns the number of cells not
// picked that have a close.
std::size_t screen_row(const PriceRow& cells, std::size_t row, const double* band, PriceState& state,
                       std::uint64_t* needs_rules);

}  // namespace velmora::backtest::check
