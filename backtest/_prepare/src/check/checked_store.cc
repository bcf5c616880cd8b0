/*
 * Gathers what a check reads from a store into one CheckedStore: every listed dataset kept as a
 * wide matrix, the benchmarks, the index masks, and the limit and suspension matrices from the
 * update basis. The one-argument reader loads the store's own metadata and hands it to the
 * two-argument reader, which also serves a writer's metadata before its switch.
 */
#include "check/checked_store.h"

#include "messages/store_errors.h"
#include "store_base/metadata_reader.h"
#include "velmora/errors.h"
#include "velmora/source_factors.h"

namespace velmora::backtest::check {

namespace {

// Returned by reference from dataset() for absent keys, so callers get a matrix that reads as
// empty instead of a null pointer.
const WideMatrix EMPTY_MATRIX;

// Anything but an object yields no keys, so a missing or malformed section reads no dataset.
std::vector<std::string> keys_of(const Value& section) {
  std::vector<std::string> keys;
  if (section.is_object())
    for (const auto& [key, entry] : section.items()) keys.push_back(key);
  return keys;
}

// Component factor name → dataset key, as the metadata's meta records them, for the masks it holds.
std::vector<std::pair<std::string, std::string>> components_of(const Value& metadata,
                                                                const OrderedMap<WideMatrix>& datasets) {
  // A component is kept only when its key is a string naming a dataset that was read, so a mask
  // listed in meta but not stored is dropped.
  std::vector<std::pair<std::string, std::string>> components;
  const Value meta = metadata.value("meta", Value::object());
  const Value keys = meta.is_object() ? meta.value("component_dataset_keys", Value::object()) : Value::object();
  if (!keys.is_object()) return components;
  for (const auto& [name, key] : keys.items()) {
    if (key.is_string() && datasets.contains(key.get<std::string>()))
      components.emplace_back(name, key.get<std::string>());
  }
  return components;
}

}  // namespace

const WideMatrix& CheckedStore::dataset(const std::string& key) const {
  const WideMatrix* found = datasets.find(key);
  return found ? *found : EMPTY_MATRIX;
}

CheckedStore read_checked_store(const std::filesystem::path& store_dir) {
  const store_reads::MetadataReader reader(store_dir);
  Value metadata = reader.load_metadata();
  // Empty metadata means the store has none, reported with the metadata file's path.
  if (metadata.empty()) throw VelmoraError(messages::metadata_missing(reader.metadata_path()));
  return read_checked_store(store_dir, std::move(metadata));
}

CheckedStore read_checked_store(const std::filesystem::path& store_dir, Value metadata) {
  const store_reads::MetadataReader reader(store_dir);
  CheckedStore store;
  store.metadata = std::move(metadata);

  Payload stored = reader.read(store.metadata, keys_of(store.metadata.value("datasets", Value::object())));
  for (const auto& [key, entry] : stored.data) {
    if (const auto* matrix = std::get_if<WideMatrix>(&entry)) store.datasets.set(key, *matrix);
  }
  if (const BenchmarkDict* benchmarks = stored.data.benchmark_dict()) store.benchmarks = *benchmarks;
  store.components = components_of(store.metadata, store.datasets);

  const Payload source = reader.read_basis(store.metadata);
  // A factor absent from the basis leaves its matrix default-constructed, which reads as empty.
  auto take = [&](std::string_view name, WideMatrix& into) {
    if (const WideMatrix* matrix = source.data.find_matrix(std::string(name))) into = *matrix;
  };
  take(LIMIT_UP_FACTOR, store.limit_up);
  take(LIMIT_DOWN_FACTOR, store.limit_down);
  take(SUSPENSION_FACTOR, store.suspended);
  // Limits count only when both up and down hold data; either one alone is treated as no limits.
  store.has_limits = store.limit_up.has_data() && store.limit_down.has_data();
  return store;
}

}  // namespace velmora::backtest::check
