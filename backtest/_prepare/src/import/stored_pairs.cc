/*
 * Reads each (factor, date)'s stored rows once into a sealed StoredPair and caches them under a
 * "factor\0date" key; once the rows held pass the bound, the oldest pairs are let go but stay in
 * the map as markers, so later lookups answer let_go instead of reading again.
 */
#include "import/stored_pairs.h"

#include <algorithm>

namespace velmora::backtest::import {

void StoredPair::add(std::string_view id, std::int64_t rowid, std::optional<double> value) {
  rows_.push_back({static_cast<std::uint32_t>(ids_.size()), static_cast<std::uint32_t>(id.size()), {rowid, value, 1}});
  ids_.append(id);
}

void StoredPair::seal() {
  std::stable_sort(rows_.begin(), rows_.end(),
                   [this](const Entry& a, const Entry& b) { return id_of(a) < id_of(b); });
  // A key stored more than once keeps one entry that counts its rows.
  std::size_t kept = 0;
  for (std::size_t at = 0; at < rows_.size(); ++at) {
    if (kept > 0 && id_of(rows_[kept - 1]) == id_of(rows_[at]))
      ++rows_[kept - 1].row.copies;
    else
      rows_[kept++] = rows_[at];
  }
  rows_.resize(kept);
}

const StoredPair::Row* StoredPair::find(std::string_view id) const {
  const auto found = std::lower_bound(rows_.begin(), rows_.end(), id,
                                      [this](const Entry& entry, std::string_view wanted) { return id_of(entry) < wanted; });
  return found != rows_.end() && id_of(*found) == id ? &found->row : nullptr;
}

StoredPairs::Lookup StoredPairs::find(std::string_view factor, std::string_view date, const Reader& read) {
  key_.assign(factor);
  // The NUL separator keeps factor "ab" with date "c" apart from factor "a" with date "bc".
  key_ += '\0';
  key_.append(date);
  if (const auto found = pairs_.find(key_); found != pairs_.end())
    return {found->second.rows ? &*found->second.rows : nullptr, found->second.let_go};
  StoredPair rows;
  read(factor, date, rows);
  // Entered even for an empty pair, so a later lookup answers nullptr without reading it again.
  Held& held = pairs_[key_];
  if (rows.size() == 0) return {nullptr, false};
  rows.seal();
  held_rows_ += rows.size();
  held.rows = std::move(rows);
  // Pointers to map values stay valid: unordered_map nodes do not move on rehash.
  holding_.push_back(&held);
  // The pair just read stays: it is the one asked for.
  while (held_rows_ > max_held_rows_ && holding_.size() > 1) let_go_of_oldest();
  return {&*held.rows, false};
}

void StoredPairs::let_go_of_oldest() {
  Held& oldest = *holding_.front();
  holding_.pop_front();
  held_rows_ -= oldest.rows->size();
  oldest.rows.reset();
  // The entry is kept rather than erased, so a later find() reports let_go.
  oldest.let_go = true;
}

}  // namespace velmora::backtest::import
