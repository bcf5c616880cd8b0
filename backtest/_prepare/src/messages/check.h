/*
 * Holds the English texts the store check reports, all built by plain formatting of their
 * arguments with no shared state. Fixed notes say which rules could not run for lack of a column.
 * Short phrases name what happened to an instrument on a day: a split, a dividend, a limit-price
 * move, or its suspension state. Each rule has one explanation. first_finding puts a rule, its
 * day, instrument and subject together with one of those explanations into the line that refuses a
 * strict write.
 */
#pragma once

// The messages of the store check: its notes, the events and explanations of its findings, and its refusal.

#include <cstddef>
#include <cstdio>
#include <string>

namespace velmora::backtest::messages {

// The notes on rules a check could not run.

inline constexpr const char* NO_LIMIT_PRICES =
    "the store keeps no limit prices (no update basis): outside_limits, limits_inverted and "
    "band_width were not run; closes were checked against their board's band (jump)";
// Without suspension flags, any day with a close is taken as traded, so the suspension rule is
// skipped and the stale and membership rules still run on that assumption.
inline constexpr const char* NO_SUSPENSION_FLAGS =
    "the store keeps no suspension flags: suspended_with_price was not run, and every day with a "
    "close counts as traded for stale_close and member_without_price";
// The close is the basis of every price rule, so its absence stops all of them, not just one.
inline constexpr const char* NO_CLOSE_PRICE = "the store has no close_price: no price rule was run";

// The events a finding names: what happened to the instrument that day.

inline std::string split_and_dividend(double split, double dividend) {
  // The 96-byte buffer is ample for %g, which prints at most six significant digits or an exponent
  // form such as 1e+07; snprintf cuts any longer text and always ends it with a terminator.
  char text[96];
  // For a split of 1.5 and a dividend of 0.25 this gives "split 1.5 and dividend 0.25 that day".
  std::snprintf(text, sizeof text, "split %g and dividend %g that day", split, dividend);
  return text;
}
// Used when only the split is present, so the text names no dividend.
inline std::string split_that_day(double split) {
  char text[96];
  std::snprintf(text, sizeof text, "split %g that day", split);
  return text;
}
// Used when only the dividend is present, so the text names no split.
inline std::string dividend_that_day(double dividend) {
  char text[96];
  std::snprintf(text, sizeof text, "dividend %g that day", dividend);
  return text;
}
inline constexpr const char* NO_EVENT = "no split or dividend that day";
// The move of a day's limit prices: "+40.0 % over the previous close, no split or dividend".
inline std::string move_without_event(double move) {
  char text[96];
  // move is a fraction, not a percent: 0.4 prints "+40.0 %", and -0.1 prints "-10.0 %" because %+
  // always writes the sign. The %% pair prints a literal percent sign.
  std::snprintf(text, sizeof text, "%+.1f %% over the previous close, no split or dividend", move * 100.0);
  return text;
}
inline constexpr const char* NOT_SUSPENDED = "not suspended";
inline constexpr const char* SUSPENDED_THAT_DAY = "suspended that day";
// The date is appended exactly as given, with no reformatting.
inline std::string not_suspended_until(const std::string& date) { return "not suspended, until " + date; }

// The explanations of the findings, one per rule.

inline std::string price_invalid(const std::string& dataset) { return dataset + " is not a positive finite price"; }
// A close about 100 times larger or smaller than the previous one is read as a unit slip, not a
// real move.
inline std::string scale(const std::string& dataset) {
  return dataset + " is about 100 times or 1/100 of the previous close: a unit error";
}
inline std::string outside_limits(const std::string& dataset) {
  return dataset + " lies outside the day's limit prices";
}
inline constexpr const char* SUSPENDED_WITH_PRICE = "the cell is flagged suspended but has a close";
inline constexpr const char* LIMITS_INVERTED = "the limit-up price is not above the limit-down price";
// Each listed width is tried against the previous close, and this text applies when none of them
// yields the day's limit prices.
inline constexpr const char* BAND_WIDTH =
    "no band width of the market (5, 10, 20 or 30 %) gives these limit prices from the previous close";
inline constexpr const char* JUMP = "the close moved beyond the board's band, and no split or dividend explains it";
// Applies when the day has a split or dividend but the close still matches the unadjusted previous
// close.
inline constexpr const char* EVENT_WITHOUT_MOVE =
    "the close fits the previous close, not the one the day's split or dividend adjusts it to";
inline std::string stale_close(std::size_t days) {
  // The count is printed with std::to_string, so 5 gives "the close stayed the same on 5 trading
  // days in a row".
  return "the close stayed the same on " + std::to_string(days) + " trading days in a row";
}
inline constexpr const char* MEMBER_WITHOUT_PRICE = "an index member has no close on a day it is not suspended";
inline constexpr const char* MEMBERSHIP_COUNT =
    "the index has far fewer or far more members than on the days around it";
inline constexpr const char* MEMBERSHIP_SIZE = "the index's typical member count differs from its nominal size";
inline constexpr const char* BENCHMARK_EMPTY = "the benchmark series has no value";
inline constexpr const char* BENCHMARK_RETURN = "a daily index return must be finite and within 20 %";
// An empty day lies inside the store's range, whereas DATASET_SHORT covers dates that end early.
inline constexpr const char* DATASET_DAY_EMPTY = "the dataset has no value at all on this day inside the store's range";
inline constexpr const char* DATASET_DAY_MISSING = "the dataset has no row for this day of the close";
inline constexpr const char* OPTIONAL_DATASET_EMPTY = "the dataset holds no event in the store's range";
inline constexpr const char* DATASET_EMPTY = "the dataset holds no value";
inline constexpr const char* COVERAGE = "far fewer instruments have a close than on the days around it";
inline constexpr const char* DATASET_DAY_PARTIAL =
    "the dataset has values for far fewer instruments than on the days around it, while the close has not";
inline constexpr const char* DATASET_SHORT = "the dataset's dates stop before the close's last date";
inline constexpr const char* MEMBERSHIP_STALE =
    "the index has no member from this day to the store's last day, after members the day before";
inline constexpr const char* BENCHMARK_DAY_MISSING = "the benchmark has no quote on this trading day of the store";
inline std::string no_quote_until(const std::string& date) { return "no quote until " + date; }

// The note on an index whose mask has no member at all.
inline std::string index_declared_absent(const std::string& name) {
  // For a mask that holds no member on any day: the index is then treated as declared without
  // data, and its membership rules are skipped.
  return "the index " + name + " has no member on any day: declared as without data (rows of 0), its membership "
         "rules were not run";
}

// The note on an index the store was built declaring it without data.
inline std::string index_declared_absent_when_built(const std::string& name) {
  // Same outcome as index_declared_absent, but the declaration was made when the store was built
  // rather than inferred from an empty mask.
  return "the index " + name + " was declared as without data when the store was built: it has no member, its "
         "membership rules were not run";
}

// The refusal of a strict write whose check found errors: the first error, where and what.

inline constexpr const char* CHECK_ERROR = "check error";
inline std::string first_finding(const std::string& rule, const std::string& date, const std::string& instrument,
                                 const std::string& subject, const std::string& explanation) {
  // An empty date reads "every day", and an empty instrument drops the " for ..." part. For
  // example, rule "jump", no date, instrument 000001.XSHE and subject "close" give "jump on every
  // day for 000001.XSHE (close): " followed by the explanation.
  return rule + " on " + (date.empty() ? "every day" : date) + (instrument.empty() ? "" : " for " + instrument) +
         " (" + subject + "): " + explanation;
}

}  // namespace velmora::backtest::messages
