/*
 * Reads what an update needs from a store's metadata: where the stored close rows end, which
 * components to keep, and whether the stored datasets match them. update_components gives the name
 * list that check_components and extension_entries_complete then test against the "datasets"
 * entries.
 */
#include "update/stored_metadata.h"

#include <algorithm>
#include <set>

#include "messages/update.h"
#include "velmora/backtest/dates.h"
#include "velmora/backtest/rebuild.h"
#include "velmora/backtest/store_helpers.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"

namespace velmora::backtest::update {

namespace {

std::string shift_day(const std::string& yyyymmdd, int days) {
  return yyyymmdd_from_days(days_from_yyyymmdd(yyyymmdd) + days);
}

}  // namespace

// Null both when the key is absent and when its value is not text.
const std::string* text_entry(const Value& map, const char* key) {
  auto found = map.find(key);
  return found != map.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::string last_close_date(const Value& metadata) {
  auto datasets = metadata.find("datasets");
  if (datasets == metadata.end() || !datasets->contains("close_price") || !(*datasets)["close_price"].contains("index"))
    return "";
  const Value& dates = (*datasets)["close_price"]["index"];
  if (!dates.is_array() || dates.empty() || !dates.back().is_string()) return "";
  // A last date that does not normalize gives the same empty result as having no dates, so
  // day_after_last_close falls back to the start.
  return normalize_yyyymmdd(dates.back().get<std::string>()).value_or("");
}

std::string day_after_last_close(const Value& metadata, const std::string& start) {
  const std::string last = last_close_date(metadata);
  return last.empty() ? start : shift_day(last, 1);
}

std::vector<std::string> update_components(const Value& metadata) {
  std::vector<std::string> names = get_component_factor_names();
  // The build's own names come first, then the supplemented ones that components_beyond finds.
  for (auto& name : components_beyond(metadata, names)) names.push_back(std::move(name));
  return names;
}

bool check_components(const Value& metadata, const std::vector<std::string>& component_names) {
  std::set<std::string> expected;
  for (const auto& name : component_names) expected.insert(component_dataset_key(name));
  const Value& datasets = metadata["datasets"];
  for (const auto& [key, entry] : datasets.items()) {
    // Base matrices are skipped. Any other dataset must belong to a kept component or the update
    // throws. A missing one only returns false.
    if (BASE_MATRIX_DTYPE.contains(key)) continue;
    if (!expected.count(key)) throw ValueError(messages::foreign_component(key));
  }
  return std::all_of(expected.begin(), expected.end(), [&](const std::string& key) { return datasets.contains(key); });
}

bool extension_entries_complete(const Value& metadata, const std::vector<std::string>& component_names) {
  const Value& datasets = metadata["datasets"];
  for (const auto& [key, dtype] : BASE_MATRIX_DTYPE)
    if (!datasets.contains(key) || !datasets[key].is_object()) return false;
  for (const auto& name : component_names)
    if (!datasets.contains(component_dataset_key(name))) return false;
  return true;
}

}  // namespace velmora::backtest::update
