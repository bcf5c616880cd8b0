/*
 * Lists files that unfinished or replaced store writes left in a store directory, each with a kind
 * and its size. When the metadata loads, files in the pending and kept records, and manifest
 * entries, that the metadata does not name become leftovers, and the two record files themselves
 * are added. The temporary files of replace_file for the metadata and the manifest are looked for
 * in any case. add_file keeps only regular files inside the store and reports each path once,
 * through the shared `seen` set.
 */
#include "velmora/backtest/store_leftovers.h"

#include <optional>
#include <set>
#include <string>

#include "metadata_reader.h"
#include "store_entries.h"
#include "store_files.h"
#include "store_rewrite.h"
#include "velmora/errors.h"
#include "velmora/store_manifest.h"

namespace velmora::backtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* PARTIAL = "partial or replaced file of an unfinished write";
constexpr const char* RECORD = "record of an unfinished write";
constexpr const char* KEPT = "file kept from the replaced store, removed by the next write";
constexpr const char* KEPT_RECORD = "record of the files kept from the replaced store";
constexpr const char* TEMPORARY = "temporary file of an interrupted write";
constexpr const char* UNREFERENCED = "unreferenced file of the store";

// `file` of the store as a leftover, when it is a regular file inside the store directory.
void add_file(std::vector<StoreLeftover>& found, std::set<fs::path>& seen, const fs::path& store_dir,
              const std::string& file, const char* kind) {
  fs::path path;
  try {
    path = store_entries::resolve_removable_file(store_dir, file);
  } catch (const ValueError&) {
    return;  // a record naming a path outside the store proves nothing
  }
  std::error_code error;
  // symlink_status does not follow links, so a symlink is never reported; the `seen` check drops a
  // file named in both records, keeping the kind it was found with first.
  if (!fs::is_regular_file(fs::symlink_status(path, error)) || !seen.insert(path).second) return;
  found.push_back({path, kind, bytes_below(path)});
}

}  // namespace

std::vector<StoreLeftover> store_write_leftovers(const fs::path& store_dir) {
  std::vector<StoreLeftover> found;
  std::error_code error;
  // A missing or unreadable store directory yields an empty list rather than an error.
  if (!fs::is_directory(store_dir, error)) return found;

  // Stays empty when the metadata cannot be read; then no recorded or listed file can be judged
  // unreferenced, and only the replace temporaries below are reported.
  std::optional<std::set<std::string>> named;
  try {
    // Only the metadata is read: no dataset types or version are needed for it.
    named = store_entries::named_files(store_reads::MetadataReader(store_dir).load_metadata());
  } catch (const VelmoraError&) {
  } catch (const ValueError&) {
  }

  std::set<fs::path> seen;
  if (named) {
    const fs::path pending_path = store_dir / store_rewrite::PENDING_FILES_NAME;
    const fs::path kept_path = store_dir / store_rewrite::KEPT_FILES_NAME;
    for (const auto& file : store_rewrite::recorded_files(pending_path))
      if (!named->count(file)) add_file(found, seen, store_dir, file, PARTIAL);
    for (const auto& file : store_rewrite::recorded_files(kept_path))
      if (!named->count(file)) add_file(found, seen, store_dir, file, KEPT);
    if (std::optional<std::vector<std::string>> listed = manifest_paths(store_dir)) {
      for (const auto& file : *listed) {
        // The metadata file itself is never reported as unreferenced.
        if (file != METADATA_FILE_NAME && !named->count(file)) add_file(found, seen, store_dir, file, UNREFERENCED);
      }
    }
    if (fs::is_regular_file(fs::symlink_status(pending_path, error))) {
      found.push_back({pending_path, RECORD, bytes_below(pending_path)});
    }
    if (fs::is_regular_file(fs::symlink_status(kept_path, error))) {
      found.push_back({kept_path, KEPT_RECORD, bytes_below(kept_path)});
    }
  }
  // With an error code, a directory that cannot be listed gives no entries instead of throwing.
  for (const auto& item : fs::directory_iterator(store_dir, error)) {
    std::error_code ignored;
    // is_regular_file follows links, so the is_symlink test is what keeps a link to a regular file
    // out.
    if (!item.is_regular_file(ignored) || item.is_symlink(ignored)) continue;
    const std::string name = item.path().filename().string();
    if (store_files::is_replace_temporary(name, METADATA_FILE_NAME) ||
        store_files::is_replace_temporary(name, MANIFEST_FILE_NAME)) {
      found.push_back({item.path(), TEMPORARY, bytes_below(item.path())});
    }
  }
  return found;
}

}  // namespace velmora::backtest
