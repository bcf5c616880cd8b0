/*
 * Runs task(i) for every index below count on up to `workers` threads, the calling thread among
 * them. Each thread pulls the next index from a shared atomic counter, and an exception is kept
 * against the index that threw it.
 */
#include "velmora/run_all.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace velmora {

void run_all(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& task) {
  workers = std::min(count, std::max<std::size_t>(1, workers));
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(count);
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        task(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  // After every thread has joined, only the failure of the lowest failing index is rethrown; any
  // other failures are dropped.
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora
