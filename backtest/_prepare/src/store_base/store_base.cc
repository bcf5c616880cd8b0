/*
 * Implements the binary store's metadata reads, its writes and its upkeep. Metadata, a pickled map
 * in one file, names the current data files. A write checks dates, takes the writer lock and plans
 * one file per dataset, benchmark series and basis matrix; writing them and switching the metadata
 * is left to store_rewrite. The manifest records each named file's size and CRC-32, and
 * _remove_unnamed_files deletes files that rewrites recorded but the current metadata does not
 * name.
 */
#include "velmora/backtest/store_base.h"

#include <functional>
#include <mutex>
#include <system_error>
#include <variant>

#include "npy_format.h"
#include "store_entries.h"
#include "store_files.h"
#include "messages/store_errors.h"
#include "store_rewrite.h"
#include "velmora/backtest/parallel.h"
#include "velmora/errors.h"
#include "velmora/interruption.h"
#include "velmora/pickle.h"
#include "velmora/store_lock.h"
#include "velmora/store_manifest.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using store_files::NewFile;

constexpr const char* MANIFEST_FORMAT = "velmora-prepared-data-manifest";
constexpr std::int64_t MANIFEST_VERSION = 1;

// The file's size and CRC-32 as the manifest records them: from the entry when it carries them, else read.
Value manifest_record(const fs::path& store_dir, const std::string& file, const Value* entry) {
  // Size and CRC-32 are taken from the entry only when both are present with the right types.
  // Otherwise the file is read, and a read failure throws VelmoraError naming the file.
  Value record = Value::object();
  record["path"] = file;
  if (entry && entry->contains("size") && (*entry)["size"].is_number_integer() && entry->contains("crc32") &&
      (*entry)["crc32"].is_string()) {
    record["size"] = (*entry)["size"];
    record["crc32"] = (*entry)["crc32"];
    return record;
  }
  const fs::path path = store_entries::resolve_file(store_dir, file);
  const files::FileSum sum = files::checksum_file(path);
  if (sum.error) throw VelmoraError(messages::io_failure(sum.action, path, sum.error));
  record["size"] = sum.size;
  record["crc32"] = files::crc_text(sum.crc);
  return record;
}

// Removes `file` of the store; a name that leaves the store directory is never removed.
void remove_store_file(const fs::path& store_dir, const std::string& file) {
  // Both a failed removal and a refused path are ignored, so one bad name does not stop the
  // clean-up of the others.
  std::error_code ignored;
  try {
    fs::remove(store_entries::resolve_removable_file(store_dir, file), ignored);
  } catch (const ValueError&) {
  }
}

// Refuses a payload that a load could not slice: a load takes a date range by bisecting the dates, so a
// matrix or series whose dates are not strictly ascending would give the wrong rows. Checked before the
// store is touched.
void require_ascending_dates(const Payload& payload) {
  // Each value that is not a WideMatrix is taken as a BenchmarkDict, whose series are checked one
  // by one.
  for (const auto& [key, entry] : payload.data) {
    if (const auto* matrix = std::get_if<WideMatrix>(&entry)) {
      if (!matrix->row_labels().is_sorted())
        throw ValueError(messages::dataset_unwritable(key, messages::DATES_NOT_ASCENDING));
      continue;
    }
    for (const auto& [name, series] : std::get<BenchmarkDict>(entry))
      if (!series.dates().is_sorted())
        throw ValueError(messages::benchmark_unwritable(name, messages::DATES_NOT_ASCENDING));
  }
}

}  // namespace

BinaryPreparedDataStoreBase::BinaryPreparedDataStoreBase(PathLike store_dir, OrderedMap<std::string> matrix_dtype,
                                                         std::int64_t version, std::string float_dtype)
    : store_dir_(std::move(store_dir)),
      matrix_dtype_(std::move(matrix_dtype)),
      version_(version),
      float_dtype_(std::move(float_dtype)) {}

BinaryPreparedDataStoreBase::~BinaryPreparedDataStoreBase() = default;

// An absent metadata file gives an empty map; an unreadable one throws as parse_metadata does.
Value BinaryPreparedDataStoreBase::load_metadata() const { return read_metadata().value_or(Value::object()); }

std::optional<Value> BinaryPreparedDataStoreBase::read_metadata() const {
  std::optional<std::string> bytes = read_metadata_bytes();
  if (!bytes) return std::nullopt;
  return parse_metadata(*bytes);
}

std::optional<std::string> BinaryPreparedDataStoreBase::read_metadata_bytes() const {
  std::error_code error;
  // An error while checking existence counts as absence.
  if (!fs::exists(metadata_path(), error)) return std::nullopt;
  return store_files::read_file(metadata_path());
}

Value BinaryPreparedDataStoreBase::parse_metadata(const std::string& bytes) const {
  fs::path path = metadata_path();
  Value metadata;
  try {
    metadata = pickle_loads(bytes);
  } catch (const ValueError& failure) {
    // The pickle failure stays nested inside a VelmoraError naming the file, so callers that catch
    // VelmoraError also catch bad bytes.
    std::throw_with_nested(VelmoraError(messages::metadata_unreadable(path, failure.what())));
  }
  if (!metadata.is_object()) {
    throw VelmoraError(messages::metadata_unreadable(path, messages::METADATA_NOT_A_MAP));
  }
  return metadata;
}

Value BinaryPreparedDataStoreBase::_write_matrix(const fs::path& store_dir, const std::string& key,
                                                 const WideMatrix& matrix, const std::string& dtype) const {
  store_rewrite::WrittenFile written =
      store_rewrite::write_matrix_file(store_dir, store_entries::file_stem(key), matrix, dtype);
  // The file is committed before its entry is returned, so the returned entry describes a
  // committed file.
  written.file->commit();
  return std::move(written.entry);
}

void BinaryPreparedDataStoreBase::_write_manifest(const fs::path& store_dir, const Value& metadata) const {
  Value files = Value::array();
  // The metadata file has no entry, so its size and CRC-32 are always read from disk. The data
  // files follow in file_entries order.
  files.push_back(manifest_record(store_dir, METADATA_FILE_NAME, nullptr));
  for (const Value* entry : store_entries::file_entries(metadata)) {
    files.push_back(manifest_record(store_dir, store_entries::text_field(*entry, "file"), entry));
  }
  Value manifest = Value::object();
  manifest["format"] = MANIFEST_FORMAT;
  manifest["version"] = MANIFEST_VERSION;
  manifest["files"] = std::move(files);
  // Written with an indent of 1 and a closing newline, replacing the old manifest through
  // replace_file.
  store_files::replace_file(store_dir / MANIFEST_FILE_NAME, manifest.dump(1) + "\n");
}

void BinaryPreparedDataStoreBase::_write_metadata(const Value& metadata) const {
  // Serialized first, so a map that cannot be pickled throws before the directory is synced or the
  // file replaced.
  std::string bytes = pickle_dumps(metadata);
  // The data files that the new metadata names must be durable before the metadata points at them.
  store_files::sync_directory(store_dir_);
  store_files::replace_file(metadata_path(), bytes);
}

void BinaryPreparedDataStoreBase::_remove_unnamed_files() const {
  std::set<std::string> named;
  try {
    named = store_entries::named_files(load_metadata());
  } catch (const VelmoraError&) {
    return;  // without readable metadata nothing is known to be unnamed
  }
  std::error_code error;
  // Each record lists files that rewrites wrote or kept. Those the current metadata does not name
  // are removed, then the record itself. A file that no record lists is never removed here,
  // whether named or not.
  for (const char* record : {store_rewrite::PENDING_FILES_NAME, store_rewrite::KEPT_FILES_NAME}) {
    const fs::path record_path = store_dir_ / record;
    if (!fs::exists(record_path, error)) continue;
    for (const auto& file : store_rewrite::recorded_files(record_path))
      if (!named.count(file)) remove_store_file(store_dir_, file);
    fs::remove(record_path, error);
  }
  // Next come leftover temporaries from replacing the metadata or manifest file. A directory that
  // cannot be listed yields no items.
  for (const auto& item : fs::directory_iterator(store_dir_, error)) {
    if (!item.is_regular_file(error)) continue;
    std::string name = item.path().filename().string();
    if (store_files::is_replace_temporary(name, METADATA_FILE_NAME) ||
        store_files::is_replace_temporary(name, MANIFEST_FILE_NAME)) {
      fs::remove(item.path(), error);
    }
  }
}

void BinaryPreparedDataStoreBase::write(const Payload& payload) const {
  // Dates are checked before the lock is taken, so a bad payload never waits for or holds the
  // lock. The lock and the interruptible run last for the whole write.
  require_ascending_dates(payload);
  const InterruptibleRun run;
  StoreWriterLock lock(store_dir_);
  write(payload, lock);
}

void BinaryPreparedDataStoreBase::write(const Payload& payload, const StoreWriterLock&,
                                        const std::function<void(const Value& metadata)>& before_switch) const {
  // Checked again, because this overload can be called directly by a caller that already holds the
  // lock.
  require_ascending_dates(payload);
  using store_rewrite::PlannedFile;
  using store_rewrite::Section;
  std::vector<PlannedFile> files;
  bool has_benchmarks = false;
  for (const auto& [key, entry] : payload.data) {
    if (const auto* matrix = std::get_if<WideMatrix>(&entry)) {
      const std::string* dtype = matrix_dtype_.find(key);
      // A dtype set for the key wins. Otherwise boolean cells are stored as BOOL_STORAGE_DTYPE and
      // all other cells as float_dtype_.
      std::string stored_as = dtype                                        ? *dtype
                              : matrix->cell_type() == CellType::boolean ? std::string(BOOL_STORAGE_DTYPE)
                                                                           : float_dtype_;
      // The writers hold pointers into `payload` and into `this`, so both must outlive
      // write_store_files; the key is copied.
      files.push_back({Section::datasets, key, [this, key = key, matrix, stored_as] {
                         return store_rewrite::write_matrix_file(store_dir_, store_entries::file_stem(key), *matrix,
                                                                 stored_as);
                       }});
      continue;
    }
    // Set by any BenchmarkDict, even an empty one, so new_store_metadata is asked for benchmarks.
    has_benchmarks = true;
    for (const auto& [name, series] : std::get<BenchmarkDict>(entry)) {
      files.push_back({Section::benchmarks, name, [this, name = name, series = &series] {
                         return store_rewrite::write_series_file(
                             store_dir_, store_rewrite::BENCHMARK_FILE_PREFIX + store_entries::file_stem(name), *series);
                       }});
    }
  }
  for (const auto& [name, matrix] : payload.update_basis) {
    files.push_back({Section::basis, name, [this, name = name, matrix = &matrix] {
                       // Basis matrices are always stored as float_dtype_, whatever their cells or
                       // matrix_dtype_ say.
                       return store_rewrite::write_matrix_file(
                           store_dir_, store_entries::file_stem(store_rewrite::UPDATE_BASIS_FILE_PREFIX + name), *matrix,
                           float_dtype_);
                     }});
  }

  store_rewrite::write_store_files(
      *this, store_rewrite::new_store_metadata(payload.version, payload.meta, has_benchmarks, !payload.update_basis.empty()),
      std::move(files), before_switch);
}

void BinaryPreparedDataStoreBase::verify() const {
  // Only the manifest is checked here, and only its first fault is thrown; faults() also checks
  // the metadata and reports every fault.
  std::vector<std::string> faults = manifest_faults(store_dir_);
  if (!faults.empty()) throw VelmoraError(faults.front());
}

}  // namespace velmora::backtest
