#include <cmath>

#include "derive/base_matrices.h"
#include "derive/forward_return_rank.h"
#include "matrix/cell_kernels.h"
#include "velmora/errors.h"

namespace velmora::backtest::derive {

namespace {

const WideMatrix& source_entry(const MatrixMap& source, const std::string& key) {
  const WideMatrix* found = source.find(key);
  if (!found) throw KeyError(key);
  return *found;
}

// One permission mask over the union of the price's and the suspension flags' labels, the limit reindexed
// to the price's labels. `decide(priced, suspended, at_limit)` answers a cell from three facts: the price
// is a finite number; the flag is 1 (a flag of 0, NaN or no row at all means trading as usual); the price
// equals the limit price (exact equality: prices and limits are on the tick). A cell the price lacks is
// not priced. Computed in one pass, with no intermediate matrix.
template <typename Decide>
WideMatrix permission_mask(const WideMatrix& price_in, const WideMatrix& limit, const WideMatrix& suspended_in,
                           Decide decide) {
  const WideMatrix price = price_in.as_float(), suspended = suspended_in.as_float();
  // Shares the limit's cells when its labels are the price's already.
  const WideMatrix limit_on_price = limit.reindex(price.row_labels(), price.column_labels());
  const double* p = price.float_cells();
  const double* l = limit_on_price.float_cells();
  const double* s = suspended.float_cells();
  const auto pc = static_cast<std::ptrdiff_t>(price.cols()), sc = static_cast<std::ptrdiff_t>(suspended.cols());
  return kernels::combine_cells(price, suspended,
                                [&](std::ptrdiff_t pi, std::ptrdiff_t pj, std::ptrdiff_t si, std::ptrdiff_t sj) {
                                  const std::ptrdiff_t at = pi * pc + pj;
                                  const bool priced = pj >= 0 && std::isfinite(p[at]);
                                  const bool is_suspended = sj >= 0 && s[si * sc + sj] == 1.0;
                                  return decide(priced, is_suspended, priced && p[at] == l[at]);
                                });
}

}  // namespace

MatrixMap base_matrices(const MatrixMap& source) {
  const WideMatrix& industry_matrix = source_entry(source, "rq_industry_exposure_new");
  const WideMatrix& limit_down = source_entry(source, "limit_down");
  const WideMatrix& limit_up = source_entry(source, "limit_up");
  const WideMatrix& close_price = source_entry(source, "Close");
  const WideMatrix& open_price = source_entry(source, "Open");
  const WideMatrix& buy_price = source_entry(source, "tick_vwap_price_935_1005");
  const WideMatrix& sell_price = source_entry(source, "tick_vwap_price_925_1000");

  // Each chain below is one pass over the cells, in the order of operations of the written formula, so
  // every cell is the one that the formula step by step would give.
  // close * 0.0 + 1.0: 1.0 where the close is a finite number, NaN elsewhere.
  const WideMatrix close_price_valid = kernels::map_cells(close_price, [](double c) { return c * 0.0 + 1.0; });
  const std::optional<std::string> first_close = close_price.min_row_label();
  const std::optional<std::string> last_close = close_price.max_row_label();

  // Splits are kept from the first close date on; dividends up to the last close date.
  // (split / 10.0) * close_price_valid
  const WideMatrix& split = source_entry(source, "split_coefficient_to");
  WideMatrix rq_get_split =
      kernels::combine(split, close_price, [](double s, double c) { return (s / 10.0) * (c * 0.0 + 1.0); })
          .filter_rows([&](const std::string& label) { return first_close && label >= *first_close; });

  // dividend / 10.0 * 0.9 + (close_price_valid - 1.0)
  const WideMatrix& dividend = source_entry(source, "rq_get_dividend");
  WideMatrix rq_get_dividend =
      kernels::combine(dividend, close_price,
                       [](double d, double c) { return d / 10.0 * 0.9 + ((c * 0.0 + 1.0) - 1.0); })
          .filter_rows([&](const std::string& label) { return last_close && label <= *last_close; });

  const WideMatrix& suspended = source_entry(source, "rq_is_suspended");
  // A stock can be sold only at a price, while trading, and above its limit-down price; bought only at a
  // price, while trading, and below its limit-up price.
  WideMatrix cant_sell_stock = permission_mask(
      sell_price, limit_down, suspended,
      [](bool priced, bool is_suspended, bool at_limit) { return !priced || is_suspended || at_limit; });
  WideMatrix can_buy_stock = permission_mask(
      buy_price, limit_up, suspended,
      [](bool priced, bool is_suspended, bool at_limit) { return priced && !is_suspended && !at_limit; });

  MatrixMap result;
  result.set("industry_matrix", industry_matrix);
  result.set("close_price", close_price);
  result.set("open_price", open_price);
  result.set("close_price_valid", close_price_valid);
  result.set("prev_close", close_price.shift(1));
  result.set("buy_price", buy_price);
  result.set("sell_price", sell_price);
  result.set("rq_get_split", std::move(rq_get_split));
  result.set("rq_get_dividend", std::move(rq_get_dividend));
  result.set("can_buy_stock", std::move(can_buy_stock));
  result.set("cant_sell_stock", std::move(cant_sell_stock));
  result.set("forward_return_rank_cache", forward_return_rank(open_price));
  return result;
}

}  // namespace velmora::backtest::derive
