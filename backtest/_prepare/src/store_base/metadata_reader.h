#pragma once

// Reading a store's files from metadata the caller already holds (and may reshape), through the store's own
// loading code: the check and the update read the metadata file once, then the datasets it names.

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/backtest/payload.h"
#include "velmora/backtest/store_base.h"
#include "velmora/value.h"

namespace velmora::backtest::store_reads {

class MetadataReader : public BinaryPreparedDataStoreBase {
 public:
  explicit MetadataReader(const std::filesystem::path& store_dir);

  // The datasets `keys` that `metadata` records, in that order, then "benchmark_dict" when it has one, all
  // mapped from their files. Throws as the store's load does for a key the metadata lacks and for a missing
  // or damaged file.
  Payload read(const Value& metadata, const std::vector<std::string>& keys) const;

  // The source matrices of the update basis that `metadata` records, under their factor names, in its order
  // (its entries have the form of dataset entries, so they are read as the datasets of a reshaped copy);
  // an empty payload when the metadata has no basis or an empty one. Throws as read does.
  Payload read_basis(const Value& metadata) const;
};

}  // namespace velmora::backtest::store_reads
