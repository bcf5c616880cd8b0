/*
 * Implements the non-inline market helpers: a board band picked from an instrument key's prefix,
 * the ex-rights reference from a split and a dividend, and an index's nominal size from the code
 * ending its membership name.
 */
#include "check/market_rules.h"

#include <utility>

namespace velmora::backtest::check {

namespace {

// Cash dividends are stored after the 10 % withholding; the exchange takes the ex-rights price before it.
constexpr double DIVIDEND_AFTER_TAX = 0.9;
// Index codes, each with its nominal member count, compared with the six characters after a name's
// last underscore.
constexpr std::array<std::pair<std::string_view, double>, 8> NOMINAL_SIZES = {{{"000016", 50},
                                                                               {"000300", 300},
                                                                               {"000905", 500},
                                                                               {"000852", 1000},
                                                                               {"932000", 2000},
                                                                               {"000688", 50},
                                                                               {"399006", 100},
                                                                               {"000903", 100}}};

}  // namespace

double board_band(std::string_view instrument) {
  // A key matching none of these prefixes gets the 10 % band.
  for (std::string_view prefix : {"300", "301", "688", "689"})
    if (instrument.starts_with(prefix)) return 0.20;
  for (std::string_view prefix : {"4", "8", "92"})
    if (instrument.starts_with(prefix)) return 0.30;
  return 0.10;
}

double adjusted_previous_close(double previous_close, double split, double dividend) {
  // Previous close 10, dividend 0.45 after tax, split 1.5: cash is 0.5 and the result (10 − 0.5) /
  // 1.5 ≈ 6.33. A NaN dividend adds no cash, and a NaN or non-positive split divides by 1.
  const double cash = std::isfinite(dividend) ? dividend / DIVIDEND_AFTER_TAX : 0.0;
  const double ratio = std::isfinite(split) && split > 0 ? split : 1.0;
  return (previous_close - cash) / ratio;
}

std::optional<double> nominal_index_size(std::string_view component_name) {
  const auto code_at = component_name.find_last_of('_');
  // Without an underscore the name's first six characters are taken. The length 6 cuts off an
  // exchange suffix, as in "…_000300.XSHG" → "000300".
  const std::string_view code = component_name.substr(code_at == std::string_view::npos ? 0 : code_at + 1, 6);
  for (const auto& [index, size] : NOMINAL_SIZES)
    if (code == index) return size;
  return std::nullopt;
}

}  // namespace velmora::backtest::check
