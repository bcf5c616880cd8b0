#pragma once

// A small market written as a real store: eight main-board shares over forty trading days, prices that
// walk within limit prices set at ±10 % of the (split- or dividend-adjusted) previous close, one share
// suspended for two days, one split and one dividend with the moves they cause, one index of six members
// and three benchmark series. A plan changes the market before or after the prices are derived, to plant
// one fault in an otherwise clean store.

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "prepare/store/store_fixture.h"
#include "velmora/backtest/builder.h"
#include "velmora/backtest/store.h"

namespace velmora::testing {

inline constexpr std::size_t MARKET_DAYS = 40;
inline constexpr std::size_t MARKET_SHARES = 8;
inline const std::string MARKET_INDEX = "rq_index_components_new_399303.XSHE";

// Row-major cells of the source factors, MARKET_DAYS × MARKET_SHARES each.
struct MarketCells {
  std::vector<double> close, open, buy, sell, limit_up, limit_down, split, dividend, suspended, industry, members;
  std::vector<std::vector<double>> benchmarks;  // one return series per benchmark; NaN: no quote that day

  static std::size_t at(std::size_t day, std::size_t share) { return day * MARKET_SHARES + share; }
};

struct MarketPlan {
  // The day's move from the adjusted previous close, given the clean one.
  std::function<double(std::size_t day, std::size_t share, double move)> move = [](std::size_t, std::size_t,
                                                                                     double move) { return move; };
  // Cells a share has no row for (like a suspension, without the flag).
  std::function<bool(std::size_t day, std::size_t share)> absent = [](std::size_t, std::size_t) { return false; };
  // Edits after the prices are derived (they break the market's consistency on purpose).
  std::function<void(MarketCells&)> edit = [](MarketCells&) {};
  bool keep_basis = true;  // a store without limit prices and flags when false
  bool with_split = true;     // the market's one split (day 20, share 3)
  bool with_dividend = true;  // the market's one dividend (day 25, share 4)
  // The basis (limits, events, flags) over the shares in reverse order and without the last one, as a store
  // keeps it when its sources knew other instruments than the prices: read through the labels, not in place.
  bool basis_in_other_order = false;
  // Edits of the payload before it is written (a dataset cut short, as a faulty update would leave it).
  std::function<void(backtest::Payload&)> edit_payload = [](backtest::Payload&) {};
};

inline std::vector<std::string> market_dates() { return trading_dates(MARKET_DAYS); }
inline std::vector<std::string> market_shares() { return instruments(MARKET_SHARES); }

inline double round_cents(double price) { return std::floor(price * 100.0 + 0.5) / 100.0; }

inline MarketCells market_cells(const MarketPlan& plan) {
  const std::size_t cells = MARKET_DAYS * MARKET_SHARES;
  const double nan = std::nan("");
  MarketCells m;
  for (auto* grid : {&m.close, &m.open, &m.buy, &m.sell, &m.limit_up, &m.limit_down, &m.split, &m.dividend,
                     &m.suspended, &m.members})
    grid->assign(cells, nan);
  m.industry.assign(cells, 3.0);
  std::vector<double> previous(MARKET_SHARES);
  for (std::size_t s = 0; s < MARKET_SHARES; ++s) previous[s] = 10.0 + static_cast<double>(s);
  for (std::size_t d = 0; d < MARKET_DAYS; ++d) {
    for (std::size_t s = 0; s < MARKET_SHARES; ++s) {
      const std::size_t i = MarketCells::at(d, s);
      if (s < 6) m.members[i] = 1.0;
      if (s == 5 && (d == 10 || d == 11)) {
        m.suspended[i] = 1.0;
        continue;
      }
      if (plan.absent(d, s)) continue;
      double reference = previous[s];
      if (plan.with_split && s == 3 && d == 20) {
        m.split[i] = 20.0;  // 2 shares for 1, per 10 shares as the service answers it
        reference /= 2.0;
      }
      if (plan.with_dividend && s == 4 && d == 25) {
        m.dividend[i] = 5.0;  // 0.5 a share before tax, per 10 shares
        reference -= 0.5;
      }
      m.limit_up[i] = round_cents(reference * 1.1);
      m.limit_down[i] = round_cents(reference * 0.9);
      const double clean_move = 0.01 * static_cast<double>((d * 7 + s * 3) % 5) - 0.02;
      m.close[i] = round_cents(reference * (1.0 + plan.move(d, s, clean_move)));
      m.open[i] = round_cents(reference * 1.003);
      m.buy[i] = m.close[i];
      m.sell[i] = m.open[i];
      previous[s] = m.close[i];
    }
  }
  for (std::size_t b = 0; b < 3; ++b) {
    std::vector<double> returns(MARKET_DAYS);
    for (std::size_t d = 0; d < MARKET_DAYS; ++d) returns[d] = 0.001 * (static_cast<double>((d + b) % 3) - 1.0);
    m.benchmarks.push_back(returns);
  }
  plan.edit(m);
  return m;
}

// Writes the market of `plan` as a store into `dir`.
inline void write_market_store(const std::filesystem::path& dir, const MarketPlan& plan = {}) {
  using backtest::GroupPreparedDataBuilder;
  const MarketCells m = market_cells(plan);
  const Labels rows = Labels(market_dates()), cols = Labels(market_shares());
  auto grid = [&](const std::vector<double>& cells) { return WideMatrix::from_grid(cells, rows, cols); };
  backtest::MatrixMap source;
  source.set("rq_industry_exposure_new", grid(m.industry));
  source.set("limit_down", grid(m.limit_down));
  source.set("limit_up", grid(m.limit_up));
  source.set("Close", grid(m.close));
  source.set("Open", grid(m.open));
  source.set("tick_vwap_price_935_1005", grid(m.buy));
  source.set("tick_vwap_price_925_1000", grid(m.sell));
  source.set("split_coefficient_to", grid(m.split));
  source.set("rq_get_dividend", grid(m.dividend));
  source.set("rq_is_suspended", grid(m.suspended));
  backtest::MatrixMap masks;
  masks.set(MARKET_INDEX, grid(m.members));
  BenchmarkDict benchmarks;
  std::size_t b = 0;
  for (const auto& [name, code] : backtest::BENCHMARK_INDEX_CODES) {
    std::vector<double> returns;
    std::vector<std::string> dates;
    const std::vector<std::string> all_dates = market_dates();
    for (std::size_t d = 0; d < m.benchmarks[b].size(); ++d) {
      if (std::isnan(m.benchmarks[b][d])) continue;
      returns.push_back(m.benchmarks[b][d]);
      dates.push_back(all_dates[d]);
    }
    ++b;
    benchmarks.set(name, DateSeries(Labels(std::move(dates)), std::move(returns)));
  }
  const GroupPreparedDataBuilder builder{Value(rows[0]), Value(rows[rows.size() - 1])};
  Payload payload = builder._assemble_payload(GroupPreparedDataBuilder::_build_from_matrices(source), masks,
                                              benchmarks, {MARKET_INDEX}, "created_at");
  auto basis_grid = [&](const std::vector<double>& cells) {
    if (!plan.basis_in_other_order) return grid(cells);
    std::vector<std::string> shares;
    std::vector<double> reordered;
    for (std::size_t s = MARKET_SHARES - 1; s-- > 0;) shares.push_back(market_shares()[s]);
    for (std::size_t d = 0; d < MARKET_DAYS; ++d)
      for (std::size_t s = MARKET_SHARES - 1; s-- > 0;) reordered.push_back(cells[MarketCells::at(d, s)]);
    return WideMatrix::from_grid(std::move(reordered), rows, Labels(std::move(shares)));
  };
  if (plan.keep_basis) {
    payload.update_basis.set("limit_down", basis_grid(m.limit_down));
    payload.update_basis.set("limit_up", basis_grid(m.limit_up));
    payload.update_basis.set("split_coefficient_to", basis_grid(m.split));
    payload.update_basis.set("rq_get_dividend", basis_grid(m.dividend));
    payload.update_basis.set("rq_is_suspended", basis_grid(m.suspended));
  }
  plan.edit_payload(payload);
  backtest::BinaryPreparedDataStore(dir, std::vector<std::string>{MARKET_INDEX}).write(payload);
}

}  // namespace velmora::testing
