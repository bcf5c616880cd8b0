#include "check/price_rules.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "check/aligned_cells.h"
#include "check/market_rules.h"
#include "messages/check.h"
#include "velmora/backtest/parallel.h"

namespace velmora::backtest::check {

namespace {

// Ratios and prices compared with a tolerance of a tick, plus rounding noise.
constexpr double EPSILON = 1e-9;
// Instruments below which a share of the pass is not worth a thread.
constexpr std::size_t MIN_INSTRUMENTS_PER_THREAD = 256;

struct PriceField {
  const char* dataset;
  AlignedCells cells;
};

std::string event_text(double split, double dividend) {
  const bool has_split = std::isfinite(split) && split > 0 && split != 1.0;
  const bool has_dividend = std::isfinite(dividend) && dividend > 0;
  if (has_split && has_dividend) return messages::split_and_dividend(split, dividend);
  if (has_split) return messages::split_that_day(split);
  if (has_dividend) return messages::dividend_that_day(dividend);
  return messages::NO_EVENT;
}

class PricePass {
 public:
  // Instruments [first_col, last_col) of the close.
  PricePass(const CheckedStore& store, FindingList& findings, std::size_t first_col, std::size_t last_col)
      : close_(store.dataset("close_price")),
        dates_(close_.row_labels()),
        instruments_(close_.column_labels()),
        has_limits_(store.has_limits),
        fields_{{{"close_price", AlignedCells(close_, dates_, instruments_)},
                 {"open_price", aligned(store.dataset("open_price"))},
                 {"buy_price", aligned(store.dataset("buy_price"))},
                 {"sell_price", aligned(store.dataset("sell_price"))}}},
        limit_up_(aligned(store.limit_up)),
        limit_down_(aligned(store.limit_down)),
        suspended_(aligned(store.suspended)),
        split_(aligned(store.dataset("rq_get_split"))),
        dividend_(aligned(store.dataset("rq_get_dividend"))),
        findings_(findings),
        first_col_(first_col),
        last_col_(last_col),
        previous_close_(instruments_.size(), NaN),
        closes_seen_(instruments_.size(), 0),
        run_close_(instruments_.size(), NaN),
        run_length_(instruments_.size(), 0),
        run_start_(instruments_.size(), 0),
        run_end_(instruments_.size(), 0) {}

  std::vector<std::size_t> run(std::size_t first_row) {
    std::vector<std::size_t> counts;
    for (std::size_t row = first_row; row < dates_.size(); ++row) {
      std::size_t count = 0;
      for (std::size_t col = first_col_; col < last_col_; ++col) count += check_cell(row, col);
      counts.push_back(count);
    }
    for (std::size_t col = first_col_; col < last_col_; ++col) end_run(col);
    return counts;
  }

 private:
  AlignedCells aligned(const WideMatrix& matrix) const {
    return matrix.cell_type() == CellType::float64 ? AlignedCells(matrix, dates_, instruments_) : AlignedCells();
  }

  void add(const char* rule, CheckSeverity severity, std::size_t row, std::size_t col, const char* subject,
           std::vector<std::pair<std::string, double>> values, std::string event, std::string explanation) {
    findings_.add({rule, severity, dates_[row], instruments_[col], subject, std::move(values), std::move(event),
                   std::move(explanation)});
  }

  // A positive finite value passes; NaN is a missing value; anything else is reported and taken as missing.
  double valid_price(double value, std::size_t row, std::size_t col, const char* dataset) {
    if (std::isnan(value) || (value > 0 && std::isfinite(value))) [[likely]] return value;
    return invalid_price(value, row, col, dataset);
  }

  [[gnu::noinline]] double invalid_price(double value, std::size_t row, std::size_t col, const char* dataset) {
    add("price_invalid", CheckSeverity::error, row, col, dataset, {{"value", value}}, "",
        messages::price_invalid(dataset));
    return NaN;
  }

  // Returns 1 when the cell has a usable close.
  std::size_t check_cell(std::size_t row, std::size_t col) {
    const double previous = previous_close_[col];
    const double split = split_.at(row, col), dividend = dividend_.at(row, col);
    const bool has_event = (std::isfinite(split) && split != 1.0) || (std::isfinite(dividend) && dividend > 0);
    // Most cells have neither, and the reference is then the previous close itself.
    const double reference =
        has_event || std::isfinite(dividend) ? adjusted_previous_close(previous, split, dividend) : previous;
    const bool suspended = suspended_.at(row, col) == 1.0;

    const auto [limit_up, limit_down] = check_limits(row, col, previous, has_event);
    std::array<double, 4> prices{};
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      prices[f] = valid_price(fields_[f].cells.at(row, col), row, col, fields_[f].dataset);
      if (std::isnan(prices[f])) continue;
      if (std::isfinite(previous) && is_scale_error(prices[f], previous)) {
        add("scale", CheckSeverity::error, row, col, fields_[f].dataset,
            {{"value", prices[f]}, {"previous_close", previous}, {"ratio", prices[f] / previous}}, "",
            messages::scale(fields_[f].dataset));
        prices[f] = NaN;
      } else if (std::isfinite(limit_up) && (prices[f] > limit_up + PRICE_TICK + EPSILON ||
                                              prices[f] < limit_down - PRICE_TICK - EPSILON)) {
        std::vector<std::pair<std::string, double>> values = {
            {"value", prices[f]}, {"limit_up", limit_up}, {"limit_down", limit_down}};
        if (f == 0 && std::isfinite(previous)) {
          values.emplace_back("previous_close", previous);
          values.emplace_back("move", prices[f] / reference - 1.0);
        }
        add("outside_limits", CheckSeverity::error, row, col, fields_[f].dataset, std::move(values),
            event_text(split, dividend), messages::outside_limits(fields_[f].dataset));
      }
    }
    const double close = prices[0];
    if (std::isnan(close)) {
      // After a close in the wrong unit, the close the next day's limits were set from is unknown.
      if (!std::isnan(fields_[0].cells.at(row, col))) previous_close_[col] = NaN;
      return 0;
    }
    if (!std::isfinite(limit_up)) check_jump(row, col, close, previous, reference, split, dividend);
    if (has_event && std::isfinite(previous)) check_event_move(row, col, close, previous, reference, split, dividend);
    if (suspended) {
      add("suspended_with_price", CheckSeverity::warning, row, col, "close_price", {{"close", close}},
          messages::SUSPENDED_THAT_DAY, messages::SUSPENDED_WITH_PRICE);
    } else {
      extend_run(row, col, close);
    }
    previous_close_[col] = close;
    ++closes_seen_[col];
    return 1;
  }

  // The day's limit prices when both are valid, else NaN for both.
  std::pair<double, double> check_limits(std::size_t row, std::size_t col, double previous, bool has_event) {
    if (!has_limits_) return {NaN, NaN};
    const double up = valid_price(limit_up_.at(row, col), row, col, "limit_up");
    const double down = valid_price(limit_down_.at(row, col), row, col, "limit_down");
    if (std::isnan(up) || std::isnan(down)) return {NaN, NaN};
    if (up <= down) {
      add("limits_inverted", CheckSeverity::error, row, col, "limit_up", {{"limit_up", up}, {"limit_down", down}}, "",
          messages::LIMITS_INVERTED);
      return {NaN, NaN};
    }
    if (!has_event && std::isfinite(previous) && !band_fits(previous, up, down)) {
      add("band_width", CheckSeverity::error, row, col, "limit_up",
          {{"previous_close", previous}, {"limit_up", up}, {"limit_down", down}}, event_text(NaN, NaN),
          messages::BAND_WIDTH);
    }
    return {up, down};
  }

  bool within_band(double close, double reference, double band) const {
    return std::abs(close / reference - 1.0) <= band + PRICE_TICK / reference + EPSILON;
  }

  void check_jump(std::size_t row, std::size_t col, double close, double previous, double reference, double split,
                  double dividend) {
    if (!std::isfinite(previous) || closes_seen_[col] < UNLIMITED_LISTING_DAYS) return;
    const double band = board_band(instruments_[col]);
    if (within_band(close, reference, band)) return;
    add("jump", CheckSeverity::error, row, col, "close_price",
        {{"close", close}, {"previous_close", previous}, {"move", close / reference - 1.0}, {"band", band}},
        event_text(split, dividend), messages::JUMP);
  }

  void check_event_move(std::size_t row, std::size_t col, double close, double previous, double reference,
                        double split, double dividend) {
    const double band = board_band(instruments_[col]);
    if (!within_band(close, previous, band) || within_band(close, reference, band)) return;
    add("event_without_move", CheckSeverity::warning, row, col, "close_price",
        {{"close", close}, {"previous_close", previous}, {"adjusted_previous_close", reference}},
        event_text(split, dividend),
        messages::EVENT_WITHOUT_MOVE);
  }

  void extend_run(std::size_t row, std::size_t col, double close) {
    if (close == run_close_[col]) {
      ++run_length_[col];
    } else {
      end_run(col);
      run_close_[col] = close;
      run_length_[col] = 1;
      run_start_[col] = row;
    }
    run_end_[col] = row;
  }

  void end_run(std::size_t col) {
    if (run_length_[col] < STALE_CLOSE_RUN) return;
    // Reported at the run's first day, when the run reaches into the reported days.
    findings_.add_reaching({"stale_close", CheckSeverity::error, dates_[run_start_[col]], instruments_[col],
                            "close_price",
                   {{"close", run_close_[col]}, {"days", static_cast<double>(run_length_[col])}},
                   messages::not_suspended_until(dates_[run_end_[col]]), messages::stale_close(run_length_[col])},
                           dates_[run_end_[col]]);
  }

  const WideMatrix& close_;
  const Labels& dates_;
  const Labels& instruments_;
  bool has_limits_;
  std::array<PriceField, 4> fields_;  // close first
  AlignedCells limit_up_, limit_down_, suspended_, split_, dividend_;
  FindingList& findings_;
  std::size_t first_col_, last_col_;
  std::vector<double> previous_close_;
  std::vector<std::size_t> closes_seen_;
  std::vector<double> run_close_;
  std::vector<std::size_t> run_length_, run_start_, run_end_;
};

}  // namespace

std::vector<std::size_t> check_prices(const CheckedStore& store, std::size_t first_row, FindingList& findings) {
  // Each instrument's state is its own, so instruments split across threads; the day counts add up.
  const WideMatrix& close = store.dataset("close_price");
  std::vector<std::size_t> counts(close.rows() - std::min(first_row, close.rows()), 0);
  std::mutex joining;
  parallel_for(close.cols(), MIN_INSTRUMENTS_PER_THREAD, [&](std::size_t first_col, std::size_t last_col) {
    FindingList part = findings.empty_like();
    const std::vector<std::size_t> part_counts = PricePass(store, part, first_col, last_col).run(first_row);
    const std::lock_guard<std::mutex> lock(joining);
    for (std::size_t k = 0; k < counts.size(); ++k) counts[k] += part_counts[k];
    findings.absorb(std::move(part));
  });
  return counts;
}

}  // namespace velmora::backtest::check
