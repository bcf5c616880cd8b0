#pragma once

// What a check reads from a store: every dataset, the benchmark series and, when the store keeps an update
// basis, the limit prices and suspension flags, all mapped from the store's files (the cells are read
// where the rules touch them, never copied).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "velmora/backtest/date_series.h"
#include "velmora/backtest/ordered_map.h"
#include "velmora/backtest/wide_matrix.h"
#include "velmora/value.h"

namespace velmora::backtest::check {

struct CheckedStore {
  Value metadata;
  OrderedMap<WideMatrix> datasets;  // every dataset the metadata lists, in its order
  BenchmarkDict benchmarks;
  // From the update basis; empty matrices when the store keeps none (or had no flags in its range).
  WideMatrix limit_up;
  WideMatrix limit_down;
  WideMatrix suspended;
  bool has_limits = false;
  // Index membership: component factor name → dataset key, for each mask the store holds.
  std::vector<std::pair<std::string, std::string>> components;

  // The dataset under `key`, or the empty matrix.
  const WideMatrix& dataset(const std::string& key) const;
};

// Throws VelmoraError naming the store when it has no metadata, and as a load does for damaged files.
CheckedStore read_checked_store(const std::filesystem::path& store_dir);
// The files of `store_dir` that `metadata` names, which need not be the store's metadata yet (a writer's,
// before its switch).
CheckedStore read_checked_store(const std::filesystem::path& store_dir, Value metadata);

}  // namespace velmora::backtest::check
