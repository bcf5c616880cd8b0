/*
 * Collects the stored rows of one (factor, date) with their ids packed into one string, then sorts
 * and merges them by id for binary search.
 */
#include "import/stored_pair.h"

#include <algorithm>

namespace velmora::backtest::import {

void StoredPair::add(std::string_view id, std::int64_t rowid, std::optional<double> value) {
  rows_.push_back({static_cast<std::uint32_t>(ids_.size()), static_cast<std::uint32_t>(id.size()), {rowid, value, 1}});
  ids_.append(id);
}

void StoredPair::seal() {
  // The stable sort keeps a repeated id's first-added row in front, so its rowid and value are
  // what the merged entry keeps; three rows of one id leave one entry with copies 3.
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

void StoredPair::clear() {
  ids_.clear();
  rows_.clear();
}

}  // namespace velmora::backtest::import
