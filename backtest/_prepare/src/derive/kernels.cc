#include "derive/kernels.h"

#include <cmath>

#include "derive/derivation_table.h"
#include "derive/forward_return_rank.h"
#include "matrix/cell_kernels.h"
#include "velmora/errors.h"

namespace velmora::backtest::derive {

namespace {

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

const WideMatrix& source_entry(const MatrixMap& source, std::string_view key) {
  const WideMatrix* found = source.find(std::string(key));
  if (!found) throw KeyError(std::string(key));
  return *found;
}

namespace derived {

// close * 0.0 + 1.0: 1.0 where the close is a finite number, NaN elsewhere.
WideMatrix close_price_valid(const BaseMatrixRow& row, const MatrixMap& source) {
  return kernels::map_cells(source_entry(source, row.reads[0]), [](double c) { return c * 0.0 + 1.0; });
}

WideMatrix prev_close(const BaseMatrixRow& row, const MatrixMap& source) {
  return source_entry(source, row.reads[0]).shift(1);
}

// (split / 10.0) * close_price_valid, kept from the first close date on.
WideMatrix rq_get_split(const BaseMatrixRow& row, const MatrixMap& source) {
  const WideMatrix& split = source_entry(source, row.reads[0]);
  const WideMatrix& close_price = source_entry(source, row.reads[1]);
  const std::optional<std::string> first_close = close_price.min_row_label();
  return kernels::combine(split, close_price, [](double s, double c) { return (s / 10.0) * (c * 0.0 + 1.0); })
      .filter_rows([&](const std::string& label) { return first_close && label >= *first_close; });
}

// dividend / 10.0 * 0.9 + (close_price_valid - 1.0), kept up to the last close date.
WideMatrix rq_get_dividend(const BaseMatrixRow& row, const MatrixMap& source) {
  const WideMatrix& dividend = source_entry(source, row.reads[0]);
  const WideMatrix& close_price = source_entry(source, row.reads[1]);
  const std::optional<std::string> last_close = close_price.max_row_label();
  return kernels::combine(dividend, close_price,
                          [](double d, double c) { return d / 10.0 * 0.9 + ((c * 0.0 + 1.0) - 1.0); })
      .filter_rows([&](const std::string& label) { return last_close && label <= *last_close; });
}

// A stock can be bought only at a price, while trading, and below its limit-up price.
WideMatrix can_buy_stock(const BaseMatrixRow& row, const MatrixMap& source) {
  const WideMatrix& buy_price = source_entry(source, row.reads[0]);
  const WideMatrix& limit_up = source_entry(source, row.reads[1]);
  return permission_mask(
      buy_price, limit_up, source_entry(source, row.reads[2]),
      [](bool priced, bool is_suspended, bool at_limit) { return priced && !is_suspended && !at_limit; });
}

// A stock can be sold only at a price, while trading, and above its limit-down price.
WideMatrix cant_sell_stock(const BaseMatrixRow& row, const MatrixMap& source) {
  const WideMatrix& sell_price = source_entry(source, row.reads[0]);
  const WideMatrix& limit_down = source_entry(source, row.reads[1]);
  return permission_mask(
      sell_price, limit_down, source_entry(source, row.reads[2]),
      [](bool priced, bool is_suspended, bool at_limit) { return !priced || is_suspended || at_limit; });
}

WideMatrix forward_return_rank_cache(const BaseMatrixRow& row, const MatrixMap& source) {
  return forward_return_rank(source_entry(source, row.reads[0]));
}

}  // namespace derived

}  // namespace velmora::backtest::derive
