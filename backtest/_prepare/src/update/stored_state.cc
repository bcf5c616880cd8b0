#include "update/stored_state.h"

#include "stage/update_basis.h"
#include "store_base/extended_file.h"
#include "velmora/backtest/store_helpers.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest::update {

namespace {

// Loads from metadata the caller already holds (and may reshape), through the store's own reading code.
class MetadataLoader : public BinaryPreparedDataStoreBase {
 public:
  explicit MetadataLoader(const BinaryPreparedDataStore& store)
      : BinaryPreparedDataStoreBase(store.store_dir(), store.matrix_dtype(), PREPARED_DATA_VERSION,
                                    FLOAT_STORAGE_DTYPE) {}

  Payload load_keys(const Value& metadata, const std::vector<std::string>& keys) const {
    return *load_with(metadata, std::nullopt, std::nullopt, keys, /*mmap=*/true);
  }
};

}  // namespace

bool has_update_basis(const Value& metadata) {
  const Value* sources = store_extension::update_basis_entries(metadata);
  if (!sources) return false;
  for (const auto& name : stage::basis_required_names())
    if (!sources->contains(name)) return false;
  return true;
}

StoredState read_stored_state(const BinaryPreparedDataStore& store, const Value& metadata,
                              const std::vector<std::string>& component_names) {
  MetadataLoader loader(store);
  StoredState state;

  std::vector<std::string> keys;
  for (const auto& [factor, key] : stage::source_datasets()) keys.push_back(key);
  for (const auto& name : component_names) keys.push_back(component_dataset_key(name));
  Payload stored = loader.load_keys(metadata, keys);
  for (const auto& [factor, key] : stage::source_datasets()) state.sources.set(factor, stored.data.matrix(key));
  for (const auto& name : component_names) state.masks.set(name, stored.data.matrix(component_dataset_key(name)));
  if (const BenchmarkDict* benchmarks = stored.data.benchmark_dict()) state.benchmarks = *benchmarks;

  // The basis entries have the form of dataset entries: load them as the datasets of a reshaped copy.
  Value basis_only = Value::object();
  basis_only["version"] = metadata.value("version", PREPARED_DATA_VERSION);
  basis_only["datasets"] = *store_extension::update_basis_entries(metadata);
  std::vector<std::string> names;
  for (const auto& [name, entry] : basis_only["datasets"].items()) names.push_back(name);
  Payload basis = loader.load_keys(basis_only, names);
  for (const auto& name : names) state.sources.set(name, basis.data.matrix(name));
  return state;
}

}  // namespace velmora::backtest::update
