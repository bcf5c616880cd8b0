#pragma once

// What the reads of one workflow saw and dropped, per factor and per benchmark: the material of its data
// warnings (velmora/backtest/data_warnings.h). A workflow installs a ReadObservations for its thread with
// ObservedReads; the conversions of factor answers and the benchmark reads on that thread report into it.
// Without one nothing is recorded, and the reads do no extra work.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/backtest/ordered_map.h"

namespace velmora::backtest::source {

struct FactorObservation {
  std::size_t unparsable_dates = 0;
  std::string date_example;
  std::size_t unparsable_values = 0;
  std::string value_example;
  std::size_t repeated_pairs = 0;
  // Instrument key → the distinct ids that fell on it, where more than one did.
  std::vector<std::pair<std::string, std::vector<std::string>>> shared_keys;
  // The columns of an answer in which no value column for the factor was found.
  std::optional<std::vector<std::string>> columns_without_value;
};

// Thread-safe: the reads of a workflow may report from several threads.
class ReadObservations {
 public:
  // Folds `seen` into the factor's record (counts add up; the first example and column list stand).
  void add(const std::string& factor, const FactorObservation& seen);
  // Forgets what earlier reads of `factor` saw: a single read that follows a batch replaces its answer.
  void restart(const std::string& factor);
  // A benchmark series came out without rows, for `reason`.
  void empty_benchmark(const std::string& name, std::string reason);

  OrderedMap<FactorObservation> factors() const;
  std::vector<std::pair<std::string, std::string>> empty_benchmarks() const;

 private:
  mutable std::mutex mutex_;
  OrderedMap<FactorObservation> factors_;
  std::vector<std::pair<std::string, std::string>> empty_benchmarks_;
};

// The observations installed on this thread, or null.
ReadObservations* observing();

// Installs `observations` on this thread for its lifetime (null: none), restoring the previous ones after.
class ObservedReads {
 public:
  explicit ObservedReads(ReadObservations* observations);
  ~ObservedReads();
  ObservedReads(const ObservedReads&) = delete;
  ObservedReads& operator=(const ObservedReads&) = delete;

 private:
  ReadObservations* previous_;
};

}  // namespace velmora::backtest::source
