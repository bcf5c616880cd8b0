// A store extended by rows: its files planned and written as a rewrite writes them.

#include <atomic>

#include "extended_file.h"
#include "extended_file_write.h"
#include "store_entries.h"
#include "store_files.h"
#include "store_rewrite.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"

namespace velmora::backtest::store_extension {

// Points into `metadata` at the map of the update basis's sources. It is null when "update_basis"
// or its "sources" is absent or not a map, and the pointer is valid only while `metadata` lives.
const Value* update_basis_entries(const Value& metadata) {
  auto basis = metadata.find(store_entries::UPDATE_BASIS_KEY);
  if (basis == metadata.end() || !basis->is_object()) return nullptr;
  auto sources = basis->find(store_entries::UPDATE_BASIS_SOURCES_KEY);
  return sources != basis->end() && sources->is_object() ? &*sources : nullptr;
}

// Prefetches each file the metadata's entries name, in file_entries order. An entry without a text
// "file", or with a path resolve_file refuses, is skipped here, so one bad entry does not stop the
// others.
void prefetch_named_files(const std::filesystem::path& store_dir, const Value& metadata) {
  for (const Value* entry : store_entries::file_entries(metadata)) {
    try {
      store_files::prefetch(store_entries::resolve_file(store_dir, store_entries::text_field(*entry, "file")));
    } catch (const ValueError&) {
      // a file the entry cannot name is reported by the reads that need it
    }
  }
}

// Plans one file for each dataset extension, each basis extension and each benchmark series. It
// then lets write_store_files write them under new metadata that always asks for the benchmark and
// update-basis sections, and returns how many extensions kept their stored rows as they were.
std::size_t write_extended_store(const BinaryPreparedDataStoreBase& store, const Value& meta,
                                 const std::vector<DatasetExtension>& datasets,
                                 const std::vector<DatasetExtension>& basis, const BenchmarkDict& benchmarks,
                                 const std::function<void(const Value& metadata)>& before_switch) {
  using store_rewrite::PlannedFile;
  using store_rewrite::Section;
  const std::filesystem::path& store_dir = store.store_dir();
  // Atomic, so the count stays exact if the planned writes run concurrently.
  std::atomic<std::size_t> copied{0};
  std::vector<PlannedFile> files;
  auto plan = [&](Section section, const DatasetExtension& extension, std::string stem) {
    // The writer holds `store_dir`, `copied` and `extension` by reference, so they must outlive
    // write_store_files; only the stem is moved into it.
    files.push_back({section, extension.key, [&store_dir, &copied, &extension, stem = std::move(stem)] {
                       bool was_copied = false;
                       auto written = write_extended(store_dir, stem, extension, was_copied);
                       if (was_copied) ++copied;
                       return written;
                     }});
  };
  for (const auto& extension : datasets) plan(Section::datasets, extension, store_entries::file_stem(extension.key));
  for (const auto& extension : basis)
    plan(Section::basis, extension, store_entries::file_stem(store_rewrite::UPDATE_BASIS_FILE_PREFIX + extension.key));
  for (const auto& [name, series] : benchmarks) {
    files.push_back({Section::benchmarks, name, [&store_dir, name = name, series = &series] {
                       return store_rewrite::write_series_file(
                           store_dir, store_rewrite::BENCHMARK_FILE_PREFIX + store_entries::file_stem(name), *series);
                     }});
  }
  store_rewrite::write_store_files(
      store, store_rewrite::new_store_metadata(PREPARED_DATA_VERSION, meta, /*with_benchmarks=*/true,
                                               /*with_update_basis=*/true),
      std::move(files), before_switch);
  return copied;
}

}  // namespace velmora::backtest::store_extension
