/*
 * Reads a store's datasets from metadata the caller supplies, through the base class's load with
 * memory mapping. The update basis is read by wrapping its sources as the datasets of a new
 * metadata map and reading every name it holds.
 */
#include "metadata_reader.h"

#include "extended_file.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest::store_reads {

MetadataReader::MetadataReader(const std::filesystem::path& store_dir)
    : BinaryPreparedDataStoreBase(store_dir, {}, PREPARED_DATA_VERSION, FLOAT_STORAGE_DTYPE) {}

Payload MetadataReader::read(const Value& metadata, const std::vector<std::string>& keys) const {
  return *load_with(metadata, std::nullopt, std::nullopt, keys, /*mmap=*/true);
}

Payload MetadataReader::read_basis(const Value& metadata) const {
  const Value* sources = store_extension::update_basis_entries(metadata);
  if (!sources || sources->empty()) return {};
  Value basis_only = Value::object();
  // Keeps the metadata's version, or PREPARED_DATA_VERSION when it records none.
  basis_only["version"] = metadata.value("version", PREPARED_DATA_VERSION);
  basis_only["datasets"] = *sources;
  std::vector<std::string> names;
  for (const auto& [name, entry] : sources->items()) names.push_back(name);
  return read(basis_only, names);
}

}  // namespace velmora::backtest::store_reads
