#include "check/price_rules.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "check/aligned_rows.h"
#include "check/causes.h"
#include "check/market_rules.h"
#include "check/price_datasets.h"
#include "check/price_screen.h"
#include "messages/check.h"

namespace velmora::backtest::check {

namespace {

// Instruments below which a share of the pass is not worth a thread.
constexpr std::size_t MIN_INSTRUMENTS_PER_THREAD = 256;

// A price row holds the close, the open, the buy and the sell price, in the order of PRICE_DATASETS.
static_assert(PRICE_DATASETS.size() == 4 && PRICE_DATASETS[0] == "close_price",
              "the price rules read four prices, the close first");

struct PriceField {
  const char* dataset;
  AlignedRows cells;
};

std::string event_text(double split, double dividend) {
  const bool has_split = std::isfinite(split) && split > 0 && split != 1.0;
  const bool has_dividend = std::isfinite(dividend) && dividend > 0;
  if (has_split && has_dividend) return messages::split_and_dividend(split, dividend);
  if (has_split) return messages::split_that_day(split);
  if (has_dividend) return messages::dividend_that_day(dividend);
  return messages::NO_EVENT;
}

// A close, on the tick, from which some market band gives `limit_up` and `limit_down`, if there is one: the
// close the day's limits were set from. The midpoint of the limits lies within a tick or two of it.
std::optional<double> band_reference(double limit_up, double limit_down) {
  const double midpoint = round_to_tick((limit_up + limit_down) / 2.0);
  for (const double ticks : {0.0, -1.0, 1.0, -2.0, 2.0}) {
    const double reference = midpoint + ticks * PRICE_TICK;
    if (reference > 0 && band_fits(reference, limit_up, limit_down)) return reference;
  }
  return std::nullopt;
}

class PricePass {
 public:
  // Instruments [first_col, last_col) of the close.
  PricePass(const CheckedStore& store, FindingList& findings, std::size_t first_col, std::size_t last_col)
      : close_(store.dataset("close_price")),
        dates_(close_.row_labels()),
        instruments_(close_.column_labels()),
        has_limits_(store.has_limits),
        findings_(findings),
        first_col_(first_col),
        width_(last_col - first_col),
        fields_{{field(store, PRICE_DATASETS[0]), field(store, PRICE_DATASETS[1]), field(store, PRICE_DATASETS[2]),
                 field(store, PRICE_DATASETS[3])}},
        limit_up_(has_limits_ ? aligned(store.limit_up) : AlignedRows(width_)),
        limit_down_(has_limits_ ? aligned(store.limit_down) : AlignedRows(width_)),
        suspended_(aligned(store.suspended)),
        split_(aligned(store.dataset("rq_get_split"))),
        dividend_(aligned(store.dataset("rq_get_dividend"))),
        state_(width_),
        band_(width_),
        needs_rules_(width_),
        suspect_(width_),
        suspect_row_(width_, NO_ROW) {
    for (std::size_t j = 0; j < width_; ++j) band_[j] = board_band(instruments_[first_col_ + j]);
  }

  // Each row is screened whole; the detailed rules see only the cells the screen picks.
  DayCounts run(std::size_t first_row) {
    DayCounts counts;
    for (std::size_t row = first_row; row < dates_.size(); ++row) {
      const PriceRow cells = row_cells(row);
      std::size_t count = screen_row(cells, row, band_.data(), state_, needs_rules_.data());
      for (std::size_t j = 0; j < width_; ++j)
        if (needs_rules_[j]) count += check_cell(row, j, cells);
      counts.closes.push_back(count);
      std::size_t suspended = 0;
      for (std::size_t j = 0; j < width_; ++j) suspended += (cells.suspended[j] == 1.0) & std::isnan(cells.close[j]);
      counts.suspended_without_close.push_back(suspended);
    }
    for (std::size_t j = 0; j < width_; ++j) end_run(j);
    return counts;
  }

 private:
  AlignedRows aligned(const WideMatrix& matrix) const {
    return AlignedRows(matrix, dates_, instruments_, first_col_, first_col_ + width_);
  }

  PriceField field(const CheckedStore& store, std::string_view dataset) const {
    return {dataset.data(), aligned(store.dataset(std::string(dataset)))};
  }

  PriceRow row_cells(std::size_t row) {
    return {fields_[0].cells.row(row), fields_[1].cells.row(row), fields_[2].cells.row(row),
            fields_[3].cells.row(row), limit_up_.row(row),         limit_down_.row(row),
            suspended_.row(row),       split_.row(row),            dividend_.row(row)};
  }

  // Instrument j of the range.
  const std::string& instrument(std::size_t j) const { return instruments_[first_col_ + j]; }

  void add(const char* rule, CheckSeverity severity, std::size_t row, std::size_t j, const char* subject,
           std::vector<std::pair<std::string, double>> values, std::string event, std::string explanation,
           std::optional<CheckCause> cause = std::nullopt) {
    findings_.add({rule, severity, dates_[row], instrument(j), subject, std::move(values), std::move(event),
                   std::move(explanation), std::move(cause)});
  }

  // What a band or a move judged against instrument j's previous close follows from: the day before, when the
  // store lacks its close and the instrument was not suspended (the limits were set from a close the store
  // never had), or the finding the previous close broke a rule with.
  std::optional<CheckCause> cause_of_previous(std::size_t row, std::size_t j) const {
    const std::size_t previous_row = state_.previous_row[j];
    if (previous_row + 1 < row && suspended_.cell(row - 1, j) != 1.0) return missing_closes_on(dates_[row - 1]);
    if (suspect_row_[j] == previous_row) return suspect_[j];
    return std::nullopt;
  }

  // Marks instrument j's close of `row` as one that broke a rule, for the findings judged against it later.
  void mark_suspect(std::size_t row, std::size_t j, const char* rule, const std::optional<CheckCause>& cause) {
    suspect_[j] = cause ? *cause : CheckCause{rule, dates_[row], instrument(j)};
    suspect_row_[j] = row;
  }

  // A positive finite value passes; NaN is a missing value; anything else is reported and taken as missing.
  double valid_price(double value, std::size_t row, std::size_t j, const char* dataset) {
    if (std::isnan(value) || (value > 0 && std::isfinite(value))) [[likely]] return value;
    return invalid_price(value, row, j, dataset);
  }

  [[gnu::noinline]] double invalid_price(double value, std::size_t row, std::size_t j, const char* dataset) {
    add("price_invalid", CheckSeverity::error, row, j, dataset, {{"value", value}}, "",
        messages::price_invalid(dataset));
    return NaN;
  }

  // All the rules on the cell of instrument j; returns 1 when the cell has a usable close.
  std::size_t check_cell(std::size_t row, std::size_t j, const PriceRow& cells) {
    const double previous = state_.previous_close[j];
    const double split = cells.split[j], dividend = cells.dividend[j];
    const bool has_event = (std::isfinite(split) && split != 1.0) || (std::isfinite(dividend) && dividend > 0);
    // Most cells have neither, and the reference is then the previous close itself.
    const double reference =
        has_event || std::isfinite(dividend) ? adjusted_previous_close(previous, split, dividend) : previous;
    const bool suspended = cells.suspended[j] == 1.0;
    const std::optional<CheckCause> cause = std::isfinite(previous) ? cause_of_previous(row, j) : std::nullopt;

    const auto [limit_up, limit_down] = check_limits(row, j, cells, previous, has_event, cause);
    const std::array<const double*, 4> field_cells = {cells.close, cells.open, cells.buy, cells.sell};
    std::array<double, 4> prices{};
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      prices[f] = valid_price(field_cells[f][j], row, j, fields_[f].dataset);
      if (std::isnan(prices[f])) continue;
      if (std::isfinite(previous) && is_scale_error(prices[f], previous)) {
        add("scale", CheckSeverity::error, row, j, fields_[f].dataset,
            {{"value", prices[f]}, {"previous_close", previous}, {"ratio", prices[f] / previous}}, "",
            messages::scale(fields_[f].dataset));
        prices[f] = NaN;
      } else if (std::isfinite(limit_up) && outside_limits(prices[f], limit_up, limit_down)) {
        std::vector<std::pair<std::string, double>> values = {
            {"value", prices[f]}, {"limit_up", limit_up}, {"limit_down", limit_down}};
        if (f == 0 && std::isfinite(previous)) {
          values.emplace_back("previous_close", previous);
          values.emplace_back("move", prices[f] / reference - 1.0);
        }
        add("outside_limits", CheckSeverity::error, row, j, fields_[f].dataset, std::move(values),
            event_text(split, dividend), messages::outside_limits(fields_[f].dataset));
        if (f == 0) mark_suspect(row, j, "outside_limits", std::nullopt);
      }
    }
    const double close = prices[0];
    if (std::isnan(close)) {
      // After a close in the wrong unit, the close the next day's limits were set from is unknown.
      if (!std::isnan(cells.close[j])) state_.previous_close[j] = NaN;
      return 0;
    }
    if (!std::isfinite(limit_up)) check_jump(row, j, close, previous, reference, split, dividend, cause);
    if (has_event && std::isfinite(previous)) check_event_move(row, j, close, previous, reference, split, dividend);
    if (suspended) {
      add("suspended_with_price", CheckSeverity::warning, row, j, "close_price", {{"close", close}},
          messages::SUSPENDED_THAT_DAY, messages::SUSPENDED_WITH_PRICE);
    } else {
      extend_run(row, j, close);
    }
    state_.previous_close[j] = close;
    state_.previous_row[j] = row;
    ++state_.closes_seen[j];
    return 1;
  }

  // The day's limit prices when both are valid, else NaN for both.
  std::pair<double, double> check_limits(std::size_t row, std::size_t j, const PriceRow& cells, double previous,
                                         bool has_event, const std::optional<CheckCause>& cause) {
    if (!has_limits_) return {NaN, NaN};
    const double up = valid_price(cells.limit_up[j], row, j, "limit_up");
    const double down = valid_price(cells.limit_down[j], row, j, "limit_down");
    if (std::isnan(up) || std::isnan(down)) return {NaN, NaN};
    if (up <= down) {
      add("limits_inverted", CheckSeverity::error, row, j, "limit_up", {{"limit_up", up}, {"limit_down", down}}, "",
          messages::LIMITS_INVERTED);
      return {NaN, NaN};
    }
    if (!has_event && std::isfinite(previous) && !band_fits(previous, up, down))
      check_band(row, j, previous, up, down, cause);
    return {up, down};
  }

  // Limits of no band of the previous close: when a band gives them from another close, the limits moved
  // with it, and the finding says by how much.
  void check_band(std::size_t row, std::size_t j, double previous, double up, double down,
                  const std::optional<CheckCause>& cause) {
    std::vector<std::pair<std::string, double>> values = {
        {"previous_close", previous}, {"limit_up", up}, {"limit_down", down}};
    std::string event = messages::NO_EVENT;
    if (const std::optional<double> set_from = band_reference(up, down)) {
      const double move = *set_from / previous - 1.0;
      values.emplace_back("limits_set_from", *set_from);
      values.emplace_back("move", move);
      event = messages::move_without_event(move);
    }
    add("band_width", CheckSeverity::error, row, j, "limit_up", std::move(values), std::move(event),
        messages::BAND_WIDTH, cause);
  }

  void check_jump(std::size_t row, std::size_t j, double close, double previous, double reference, double split,
                  double dividend, const std::optional<CheckCause>& cause) {
    if (!std::isfinite(previous) || state_.closes_seen[j] < UNLIMITED_LISTING_DAYS) return;
    if (within_band(close, reference, band_[j])) return;
    add("jump", CheckSeverity::error, row, j, "close_price",
        {{"close", close}, {"previous_close", previous}, {"move", close / reference - 1.0}, {"band", band_[j]}},
        event_text(split, dividend), messages::JUMP, cause);
    mark_suspect(row, j, "jump", cause);
  }

  void check_event_move(std::size_t row, std::size_t j, double close, double previous, double reference,
                        double split, double dividend) {
    if (!within_band(close, previous, band_[j]) || within_band(close, reference, band_[j])) return;
    add("event_without_move", CheckSeverity::warning, row, j, "close_price",
        {{"close", close}, {"previous_close", previous}, {"adjusted_previous_close", reference}},
        event_text(split, dividend),
        messages::EVENT_WITHOUT_MOVE);
  }

  void extend_run(std::size_t row, std::size_t j, double close) {
    if (close == state_.run_close[j]) {
      ++state_.run_length[j];
    } else {
      end_run(j);
      state_.run_close[j] = close;
      state_.run_length[j] = 1;
      state_.run_start[j] = row;
    }
    state_.run_end[j] = row;
  }

  void end_run(std::size_t j) {
    const std::size_t length = state_.run_length[j];
    if (length < STALE_CLOSE_RUN) return;
    // Reported at the run's first day, when the run reaches into the reported days.
    const std::string& last_date = dates_[state_.run_end[j]];
    findings_.add_reaching({"stale_close", CheckSeverity::error, dates_[state_.run_start[j]], instrument(j),
                            "close_price", {{"close", state_.run_close[j]}, {"days", static_cast<double>(length)}},
                            messages::not_suspended_until(last_date),
                            messages::stale_close(length)},
                           last_date);
  }

  const WideMatrix& close_;
  const Labels& dates_;
  const Labels& instruments_;
  bool has_limits_;
  FindingList& findings_;
  std::size_t first_col_, width_;
  std::array<PriceField, 4> fields_;  // close first
  AlignedRows limit_up_, limit_down_, suspended_, split_, dividend_;
  PriceState state_;
  std::vector<double> band_;                // each instrument's board band
  std::vector<std::uint64_t> needs_rules_;  // the screen's picks on the current row
  // The finding each instrument's close of suspect_row_ broke a rule with (NO_ROW: none yet).
  std::vector<CheckCause> suspect_;
  std::vector<std::size_t> suspect_row_;
  static constexpr std::size_t NO_ROW = static_cast<std::size_t>(-1);
};

}  // namespace

DayCounts check_prices(const CheckedStore& store, std::size_t first_row, FindingList& findings) {
  // Each instrument's state is its own, so instruments split across threads; the day counts add up.
  const WideMatrix& close = store.dataset("close_price");
  const std::size_t days = close.rows() - std::min(first_row, close.rows());
  DayCounts counts{std::vector<std::size_t>(days, 0), std::vector<std::size_t>(days, 0)};
  std::mutex adding;
  findings.add_in_parallel(close.cols(), MIN_INSTRUMENTS_PER_THREAD,
                           [&](std::size_t first_col, std::size_t last_col, FindingList& part) {
                             const DayCounts part_counts = PricePass(store, part, first_col, last_col).run(first_row);
                             const std::lock_guard<std::mutex> lock(adding);
                             for (std::size_t k = 0; k < days; ++k) {
                               counts.closes[k] += part_counts.closes[k];
                               counts.suspended_without_close[k] += part_counts.suspended_without_close[k];
                             }
                           });
  return counts;
}

}  // namespace velmora::backtest::check
