#pragma once

// Checks what a prepared-data store holds against the rules of the market it describes, and reports what
// breaks them. It detects and explains; it never repairs. Thresholds come from market rules and corporate
// events (price limits, ticks, the band widths the exchanges use, splits and dividends, index sizes), never
// from the spread of the data itself, so a real short squeeze is not taken for an error and a planted fault
// is not hidden by a noisy neighbour.
//
// The rules, by id (severity in brackets):
//   coverage              [error]   a day on which far fewer instruments have a close than on the days around it
//   price_invalid         [error]   an open, close, buy or sell price, or a limit price, that is zero, negative or
//                                   infinite
//   outside_limits        [error]   an open, close, buy or sell price outside the day's limit prices by more than
//                                   one tick (a close's finding carries its move and the day's split or dividend)
//   limits_inverted       [error]   a limit-up price not above the limit-down price
//   band_width            [error]   limit prices that no band width of the market (5, 10, 20 or 30 %) gives
//                                   for the previous close, on a day without a split or dividend
//   jump                  [error]   where the store keeps no limit prices: a close-to-close move outside the
//                                   board's band that no split or dividend of the day explains
//   event_without_move    [warning] a split or dividend whose adjusted previous close the close does not fit,
//                                   while the unadjusted one does
//   scale                 [error]   a price about 100 times or 1/100 of the instrument's previous close
//   stale_close           [error]   STALE_CLOSE_RUN or more equal closes in a row on days not suspended
//   suspended_with_price  [warning] a cell flagged suspended that has a close
//   membership_count      [error]   an index's members on a day against the days around it
//   membership_size       [warning] an index's typical member count against its nominal size
//   member_without_price  [warning] a member without a close on a day it is not suspended
//   benchmark_empty       [error]   a benchmark series without a value
//   benchmark_return      [error]   a benchmark return that is not finite or beyond what the index can move
//   dataset_empty         [error]   a dataset without a value (a warning for splits and dividends, which a short
//                                   range may lack)
//   dataset_day_empty     [error]   a day inside the range on which a dataset has no value at all, or no row
//                                   (a day of the close up to the dataset's last date)
//   dataset_day_partial   [error]   a day on which an open, buy or sell price or the industry has values for far
//                                   fewer instruments than on the days around it, while the close has not
//   dataset_short         [error]   a dataset whose dates stop before the close's last date
//   membership_stale      [error]   an index whose members end before the store's last day (reported on the
//                                   first day without them)
//   benchmark_day_missing [error]   a trading day of the store, from a benchmark's first quote on, without a quote
//
// A finding that follows from another names it as its cause: a band or a jump judged against a close the
// store lacks (a day of missing closes) or against a close that broke a rule itself, the members without a
// close, the partial days of other datasets and the member counts of a day of missing closes, and the other
// datasets' gaps of a day on which one dataset has a gap. Such findings
// are counted apart and listed after the others: the exit status and the strict refusal go by the findings
// without a cause.
//
// An index whose mask has no member on any day is one the user declared to have no data for (a row of 0 in
// the factor database, or named in the build's absent_indexes): the summary says so once as a note, and its
// membership rules are not run.
//
// Limit prices and suspension flags are kept in the store's update basis; for a store without one (an older
// store, a downloaded package) the rules that need them are not run and the summary says so.
//
// The check reads the matrices mapped from the store's files, row by row with one state per instrument,
// in one pass; it holds no lock and never writes.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmora/backtest/check_result.h"
#include "velmora/backtest/prepare_export.h"
#include "velmora/errors.h"
#include "velmora/value.h"

namespace velmora::backtest {

// "error" or "warning".
VELMORA_PREPARE_EXPORT const char* severity_name(CheckSeverity severity);

// The smallest price step of the market: limit checks allow one of it.
inline constexpr double PRICE_TICK = 0.01;
// Equal closes in a row, on days not suspended, that make a stale close.
inline constexpr std::size_t STALE_CLOSE_RUN = 10;

// The findings worth a first look, at most `limit` of them in the check's order: only findings without a
// cause, the first of each rule before any rule's second, at most `per_rule` of each rule.
VELMORA_PREPARE_EXPORT std::vector<const CheckFinding*> worst_findings(const StoreCheck& check, std::size_t limit,
                                                                       std::size_t per_rule);

// The findings that follow from `cause`, counted by rule.
VELMORA_PREPARE_EXPORT std::map<std::string, std::size_t> followers_by_rule(const StoreCheck& check,
                                                                            const CheckFinding& cause);

// Checks the store in `store_dir`. With `since` (any form normalize_yyyymmdd accepts) only findings dated on
// or after it are reported; the days before it are still read as far as the rules look back (previous
// closes, runs of equal closes, neighbouring days), so a check of the rows an update added, with the rows
// they touch, is called with the first new date. Findings that carry no date (an empty dataset, an index's
// typical size) are always reported.
// Throws VelmoraError naming the store when it has no metadata, ValueError for an unreadable date, and as
// the store's load does for missing or damaged files.
VELMORA_PREPARE_EXPORT StoreCheck check_store(const std::filesystem::path& store_dir,
                                              const std::optional<std::string>& since = std::nullopt);

// A strict update refused to make its new rows the store's because their check found errors (what() names
// how many and the first); the store is as it was.
class VELMORA_PREPARE_EXPORT StoreCheckError : public VelmoraError {
 public:
  explicit StoreCheckError(StoreCheck check);
  ~StoreCheckError() override;
  const StoreCheck& check() const { return check_; }

 private:
  StoreCheck check_;
};

// {"findings": [{"rule", "severity", "date", "instrument", "subject", "values", "event", "explanation", "cause"}],
//  "summary": {"errors", "warnings", "by_rule", "first_date", "last_date", "dates", "instruments", "notes",
//              "caused", "caused_by_rule"}};
// a date or instrument the finding lacks is null; "cause" is {"rule", "date", "instrument"} or null.
VELMORA_PREPARE_EXPORT Value check_to_value(const StoreCheck& check);

}  // namespace velmora::backtest
