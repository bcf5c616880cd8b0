#pragma once

// Factor rows of an import into an existing database, held and handed back in the order of the service's
// (factor, date) index, one (factor, date) at a time. Rows come in the file's order: a bars file, instrument
// after instrument, puts one row at every (factor, date) of its days in turn. Matched against the stored rows
// as they come, each row would look into another part of the database; inserted as they come, new rows would
// land at thousands of places of the index (a page split in the middle of it each time one fills up, and
// every page touched copied to the rollback journal first). Sorted, the rows of a (factor, date) are matched
// against its stored rows read once, in the order the database keeps them, and new rows grow the index at one
// place per factor, mostly on pages new to the file, which the journal does not copy.
//
// A row is held in 16 bytes: its factor, date and instrument numbered, and its value. The caller bounds the
// memory: it releases the rows once full(). Within a (factor, date), instruments come in the order they were
// first held, as the rows of a new database would.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/row_writer.h"

namespace velmora::backtest::import {

class IndexOrderRows {
 public:
  // 512 MiB of rows: a file of 3,000 instruments' full history (30 M rows) is matched in one pass, each
  // (factor, date) of the database read once.
  static constexpr std::size_t MAX_ROWS = std::size_t{1} << 25;

  explicit IndexOrderRows(std::size_t max_rows = MAX_ROWS) : max_rows_(max_rows) {}

  // Holds a row (its rowid is not kept). Its names must stay where they are until release() returns. False,
  // and nothing held, when the row cannot join the rows held: the numbers of factors or instruments ran out,
  // or its date is not "YYYY-MM-DD". The caller then releases the rows and holds it again; a row an empty
  // object refuses (its date) is the caller's to store as it comes.
  bool hold(const FactorRow& row);
  bool full() const { return rows_.size() >= max_rows_; }
  bool empty() const { return rows_.empty(); }

  // Hands the rows held to `pair` in index order, the rows of one (factor, date) at a time (rowids 0), and
  // forgets them.
  void release(const std::function<void(std::span<const FactorRow>)>& pair);

 private:
  // The factor's number in the top bits, the date below it, then the instrument's number. release() puts
  // the factor's rank by text in place of its number: sorting these then sorts the rows into index order.
  struct Row {
    std::uint64_t order;
    double value;
  };
  // Names numbered in the order of first sight.
  struct Names {
    // The name's number, numbering it if it is new and fewer than `limit` are numbered; `limit` when full.
    std::uint32_t number(std::string_view name, std::uint32_t limit);
    void clear();
    std::vector<std::string_view> names;
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    std::string_view last;  // the previous name asked for: rows of one instrument often follow each other
    std::uint32_t last_number = 0;
  };

  std::size_t max_rows_;
  std::vector<Row> rows_;
  Names factors_, ids_;
  std::vector<FactorRow> piece_;  // reused by release()
};

}  // namespace velmora::backtest::import
