#pragma once

// A store extended by rows: the store base's side of an update, and the one header of the store base that
// the update reads.
//
// Each dataset is written as one sequential pass: the stored rows before the rows derived again, then the
// new rows. When the dataset's columns stay as they were, the stored rows are copied by the kernel (shared
// blocks where the file system can) and their checksum comes from the store's records, so their bytes are
// neither read nor written by us; otherwise each stored row is laid out over the new columns, with the cells
// of the changed columns taken from their derivation. The files are written as every rewrite writes them
// (store_rewrite.h): new files first, then the metadata, made as a write makes it, by atomic rename.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "velmora/backtest/date_series.h"
#include "velmora/backtest/store_base.h"
#include "velmora/backtest/wide_matrix.h"
#include "velmora/value.h"

namespace velmora::backtest::store_extension {

// One dataset of the store, or one matrix of its update basis, extended by rows.
struct DatasetExtension {
  std::string key;                      // the dataset key, or the factor name of a basis matrix
  const Value* stored_entry = nullptr;  // its entry in the store's metadata
  std::string dtype;                    // storage type of the new file
  std::string recompute_from;           // stored rows from this date on are replaced
  // The new rows: from `recompute_from` on, over the dataset's new columns.
  WideMatrix new_rows;
  // Every row over the changed columns: the cells of those columns in the stored rows kept. Null: the
  // columns the dataset did not hold are NaN there, and the others keep their stored cells.
  const WideMatrix* changed = nullptr;
  const Labels* changed_columns = nullptr;
};

// The entries of the update basis in `metadata` (factor name → dataset entry); null when it has none.
const Value* update_basis_entries(const Value& metadata);

// Reads every file that `metadata` names into the page cache, so that the extension finds the stored rows
// in memory. A file that cannot be named or read is left to the reads that need it.
void prefetch_named_files(const std::filesystem::path& store_dir, const Value& metadata);

// Replaces the content of `store` by `datasets` and the update basis `basis`, each extended by rows, and
// `benchmarks` written whole, with metadata as a write of a payload with `meta` makes it. Returns how many
// files had their stored rows copied as they were. Throws VelmoraError naming a dataset whose stored file
// does not match its entry; the store is then as it was. `before_switch`, when given, is called with the new
// metadata once every new file is written, before the metadata is switched; what it throws fails the write
// the same way.
// REQUIRES: the caller holds the store's writer lock.
std::size_t write_extended_store(const BinaryPreparedDataStoreBase& store, const Value& meta,
                                 const std::vector<DatasetExtension>& datasets,
                                 const std::vector<DatasetExtension>& basis, const BenchmarkDict& benchmarks,
                                 const std::function<void(const Value& metadata)>& before_switch = {});

}  // namespace velmora::backtest::store_extension
