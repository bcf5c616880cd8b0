#pragma once

// What an update reads from the store's metadata before it reads any file: the stored range's end, the
// component names the update keeps, and whether the datasets are those it can update.

#include <string>
#include <vector>

#include "velmora/value.h"

namespace velmora::backtest::update {

// The text entry `key` of the map `map`; null when it is absent or not text.
const std::string* text_entry(const Value& map, const char* key);

// The day after the last date of the store's close matrix: where the stored rows end, whatever end date
// the store was last asked for. The store's start date when it holds no close date. A store's dates are
// ascending (its load refuses them otherwise), so the last one listed is the latest.
std::string day_after_last_close(const Value& metadata, const std::string& start);

// The last date of the store's close matrix, "YYYYMMDD": its last day with data. Empty when it holds none.
std::string last_close_date(const Value& metadata);

// The component names an update keeps: the build's own, then those supplemented into the store, as a
// rebuild that keeps them lists them.
std::vector<std::string> update_components(const Value& metadata);

// The membership datasets of the store must be those a build (keeping the supplemented ones) makes, so that
// the update can make them too. Returns false when one of them is missing (the store needs a rebuild);
// throws ValueError naming a dataset that is neither a base matrix nor one of those masks.
bool check_components(const Value& metadata, const std::vector<std::string>& component_names);

// True when the metadata names every file an extension starts from.
bool extension_entries_complete(const Value& metadata, const std::vector<std::string>& component_names);

}  // namespace velmora::backtest::update
