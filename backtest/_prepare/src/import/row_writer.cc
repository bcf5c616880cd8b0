/*
 * Double-buffers rows between the caller and one writer thread: hand_over() waits until the thread
 * is idle, swaps the full batch into handed_ and sets busy_; run() writes it outside the lock,
 * then clears busy_ and wakes waiters. A write's exception is kept and rethrown by each later
 * hand_over() or drain().
 */
#include "import/row_writer.h"

namespace velmora::backtest::import {

namespace {
// Large enough that handing over costs nothing next to the rows, small enough to stay in the cache.
constexpr std::size_t BATCH_ROWS = 8192;
}  // namespace

RowWriter::RowWriter(std::function<void(std::span<const FactorRow>)> write) : write_(std::move(write)) {
  // Both reserved so that swapping batches never reallocates.
  filling_.reserve(BATCH_ROWS);
  handed_.reserve(BATCH_ROWS);
  thread_ = std::thread([this] { run(); });
}

RowWriter::~RowWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RowWriter::add(const FactorRow& row) {
  filling_.push_back(row);
  if (filling_.size() == BATCH_ROWS) hand_over();
}

void RowWriter::drain() {
  if (!filling_.empty()) hand_over();
  std::unique_lock lock(mutex_);
  // The last batch finishes before any error is rethrown, so its failure is not missed.
  changed_.wait(lock, [this] { return !busy_; });
  if (error_) std::rethrow_exception(error_);
}

void RowWriter::hand_over() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (error_) std::rethrow_exception(error_);
    filling_.swap(handed_);
    busy_ = true;
  }
  changed_.notify_all();
  filling_.clear();
}

void RowWriter::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return busy_ || stopping_; });
      if (stopping_) return;
    }
    try {
      // Runs without the lock, so the caller fills the next batch meanwhile.
      write_(handed_);
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace velmora::backtest::import
