#pragma once

// Factor rows written on a thread of their own, so that reading and checking the next rows of a file goes on
// while SQLite stores the previous ones. Rows are handed over in batches; memory holds two batches at most.
// A row's names must stay where they are until drain() returns. The caller uses the database only between
// a drain() and the next add().

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::backtest::import {

struct FactorRow {
  std::int64_t rowid;
  std::string_view factor, id;
  char date[10];  // "YYYY-MM-DD"
  double value;
};

class RowWriter {
 public:
  // `write` stores a batch of rows, on the writer's thread; what it throws comes back from the next add() or
  // drain().
  explicit RowWriter(std::function<void(std::span<const FactorRow>)> write);
  // Stops after the batch in progress; rows not yet written are dropped.
  ~RowWriter();
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  void add(const FactorRow& row);
  // Returns once every row added is written.
  void drain();

 private:
  void hand_over();
  void run();

  std::function<void(std::span<const FactorRow>)> write_;
  std::vector<FactorRow> filling_, handed_;  // handed_: the batch the writer's thread is on
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false, stopping_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace velmora::backtest::import
