/*
 * Chooses the "YYYYMMDD" date from which an update re-reads the factor service. It starts from
 * day_after_last_close and may only move that date earlier. With a change mark, it moves to the
 * first changed day the service reports between the store's mark and `mark`, but never before
 * `start`. Without a mark, it moves to the `reread_days`-th last stored close. `reason` explains
 * any earlier start.
 */
#include "update/reread_start.h"

#include <algorithm>

#include "messages/update.h"
#include "stage/change_mark_meta.h"
#include "update/stored_metadata.h"
#include "velmora/backtest/store_helpers.h"

namespace velmora::backtest::update {

namespace {

// The stored close dates, "YYYYMMDD", ascending; empty when the metadata lists none readable.
std::vector<std::string> stored_close_dates(const Value& metadata) {
  std::vector<std::string> dates;
  const Value& datasets = metadata["datasets"];
  if (!datasets.contains("close_price") || !datasets["close_price"].contains("index")) return dates;
  const Value& index = datasets["close_price"]["index"];
  if (!index.is_array()) return dates;
  for (const Value& date : index) {
    // One unreadable date empties the whole list, so the update keeps the default start.
    if (!date.is_string()) return {};
    std::optional<std::string> normal = normalize_yyyymmdd(date.get<std::string>());
    if (!normal) return {};
    dates.push_back(std::move(*normal));
  }
  return dates;
}

std::string dashed(const std::string& yyyymmdd) {
  // For example, "20240105" becomes "2024-01-05".
  return yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2);
}

}  // namespace

RereadStart reread_start(const Value& metadata, const std::string& start, FactorService& service,
                         const std::optional<ChangeMark>& mark, std::size_t reread_days) {
  RereadStart reread{day_after_last_close(metadata, start), {}, {}};
  const std::vector<std::string> closes = stored_close_dates(metadata);
  if (closes.empty()) return reread;
  if (mark) {
    const Value& meta = metadata["meta"];
    const RecordedChanges changes =
        service.changes_between(stage::stored_change_mark(meta), *mark, dashed(start), dashed(closes.back()));
    // No recorded change in the range leaves the default start.
    if (!changes.first_date) return reread;
    const std::optional<std::string> first = normalize_yyyymmdd(*changes.first_date);
    // A first change on or after the default start moves nothing.
    if (!first || *first >= reread.from) return reread;
    // "YYYYMMDD" strings compare like dates. With a first change on "20231201" and `start`
    // "20240101", the update re-reads from "20240101".
    reread.from = std::max(*first, start);
    reread.reason = messages::changes_reread(reread.from, changes.factors, changes.indexes, changes.days);
    return reread;
  }
  if (service.is_factor_database()) reread.note = messages::no_change_record(reread_days);
  if (reread_days == 0) return reread;
  // With 10 stored closes and reread_days 3, this is closes[7], the third last close. With
  // reread_days 20, it is closes[0], and the window counts 10 days.
  reread.from = closes[closes.size() - std::min(reread_days, closes.size())];
  reread.reason = messages::window_reread(reread.from, std::min(reread_days, closes.size()));
  return reread;
}

}  // namespace velmora::backtest::update
