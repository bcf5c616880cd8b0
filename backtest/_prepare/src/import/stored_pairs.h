#pragma once

// The rows an existing database held before an import, brought into memory one (factor, date) at a time at
// the first row of the import that names the pair: a row whose key the database holds is then found by a
// search in memory instead of a probe of the database per row. A pair is read once, through the service's
// (factor, date) index.
//
// Memory is bounded: past MAX_HELD_ROWS rows held, the pairs read first are let go. A pair asked for again
// after it was let go is answered `let_go`, and the caller looks into the database instead (a file whose
// rows of one pair lie far apart, an instrument-major bars file into a large database, ends there).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::backtest::import {

// The stored rows of one (factor, date), found by instrument.
class StoredPair {
 public:
  struct Row {
    std::int64_t rowid;           // of one of the key's rows
    std::optional<double> value;  // a stored number; nothing for NULL or a value that is not a number
    std::size_t copies;           // rows the database holds of the key
  };

  // REQUIRES: seal() has not been called.
  void add(std::string_view id, std::int64_t rowid, std::optional<double> value);
  // Makes the rows searchable.
  void seal();
  // The key's row, or nullptr when the database held none. REQUIRES: seal() was called.
  const Row* find(std::string_view id) const;
  std::size_t size() const { return rows_.size(); }

 private:
  struct Entry {
    std::uint32_t offset, length;  // of the instrument in ids_
    Row row;
  };
  std::string_view id_of(const Entry& entry) const { return {ids_.data() + entry.offset, entry.length}; }

  std::string ids_;
  std::vector<Entry> rows_;  // by instrument after seal(), one entry per instrument
};

class StoredPairs {
 public:
  // Past this many rows held, the pairs read first are let go (about 48 bytes each).
  static constexpr std::size_t MAX_HELD_ROWS = std::size_t{1} << 20;

  explicit StoredPairs(std::size_t max_held_rows = MAX_HELD_ROWS) : max_held_rows_(max_held_rows) {}

  // Fills a pair with the rows the database held of (factor, date) before the import.
  using Reader = std::function<void(std::string_view factor, std::string_view date, StoredPair& pair)>;

  struct Lookup {
    const StoredPair* pair;  // nullptr: the database held no row of the pair, or it was let go
    bool let_go;
  };
  // The pair's rows, read by `read` at its first call.
  Lookup find(std::string_view factor, std::string_view date, const Reader& read);

 private:
  struct Held {
    std::optional<StoredPair> rows;  // nothing: no rows, or let go
    bool let_go = false;
  };
  void let_go_of_oldest();

  std::unordered_map<std::string, Held> pairs_;  // "<factor>\0<date>"
  std::deque<Held*> holding_;                    // the pairs with rows, in the order they were read
  std::size_t max_held_rows_, held_rows_ = 0;
  std::string key_;  // reused: a lookup allocates nothing
};

}  // namespace velmora::backtest::import
