#pragma once

// The rows an existing database held of one (factor, date) before an import, found by instrument: the rows
// an import's rows of the pair are matched against, read once through the service's (factor, date) index.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::backtest::import {

class StoredPair {
 public:
  struct Row {
    std::int64_t rowid;           // of one of the key's rows
    std::optional<double> value;  // a stored number; nothing for NULL or a value that is not a number
    std::size_t copies;           // rows the database holds of the key
  };

  // REQUIRES: seal() has not been called since clear().
  void add(std::string_view id, std::int64_t rowid, std::optional<double> value);
  // Makes the rows searchable.
  void seal();
  // The key's row, or nullptr when the database held none. REQUIRES: seal() was called.
  const Row* find(std::string_view id) const;
  std::size_t size() const { return rows_.size(); }
  // Forgets the rows, keeping the memory for the next pair.
  void clear();

 private:
  struct Entry {
    std::uint32_t offset, length;  // of the instrument in ids_
    Row row;
  };
  std::string_view id_of(const Entry& entry) const { return {ids_.data() + entry.offset, entry.length}; }

  std::string ids_;
  std::vector<Entry> rows_;  // by instrument after seal(), one entry per instrument
};

}  // namespace velmora::backtest::import
