/*
 * Reads what an update needs from the store's files: one read through the store's MetadataReader
 * gives the source factor matrices, each component's mask and any benchmark series. A second read
 * gives the update basis, whose entries go into the same sources map, so `sources` holds both.
 */
#include "update/stored_state.h"

#include "stage/update_basis.h"
#include "store_base/extended_file.h"
#include "store_base/metadata_reader.h"
#include "velmora/backtest/store_helpers.h"

namespace velmora::backtest::update {

StoredState read_stored_state(const BinaryPreparedDataStore& store, const Value& metadata,
                              const std::vector<std::string>& component_names) {
  const store_reads::MetadataReader reader(store.store_dir());
  StoredState state;

  std::vector<std::string> keys;
  for (const auto& [factor, key] : stage::source_datasets()) keys.push_back(key);
  for (const auto& name : component_names) keys.push_back(component_dataset_key(name));
  // One read covers every key: the source datasets first, then each component's mask dataset.
  const Payload stored = reader.read(metadata, keys);
  for (const auto& [factor, key] : stage::source_datasets()) state.sources.set(factor, stored.data.matrix(key));
  for (const auto& name : component_names) state.masks.set(name, stored.data.matrix(component_dataset_key(name)));
  if (const BenchmarkDict* benchmarks = stored.data.benchmark_dict()) state.benchmarks = *benchmarks;

  const Payload basis = reader.read_basis(metadata);
  // Each basis entry must hold a WideMatrix; std::get throws std::bad_variant_access otherwise.
  for (const auto& [name, entry] : basis.data) state.sources.set(name, std::get<WideMatrix>(entry));
  return state;
}

}  // namespace velmora::backtest::update
