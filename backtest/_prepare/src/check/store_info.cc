/*
 * Builds a summary of one store and turns it into a `Value`. `store_info` reads and checks the
 * store directory, then passes it to `info_of_read_store`. That function fills one `DatasetInfo`
 * per dataset, computed in parallel, and widens the store-wide date span from them. It then adds
 * each benchmark's row count and end dates, the components, permission rule and end date from the
 * metadata's "meta" object, the indexes declared absent, whether an update basis exists, and the
 * directory's size on disk. `info_to_value` maps each field to a key, keying datasets and
 * benchmarks by name.
 */
#include "velmora/backtest/store_info.h"

#include <algorithm>

#include "check/checked_store.h"
#include "check/json_fields.h"
#include "check/read_store_views.h"
#include "check/day_rules.h"
#include "stage/update_basis.h"
#include "velmora/backtest/parallel.h"

namespace velmora::backtest {

namespace {

// Grows the span [first, last] so it covers [from, to], comparing dates as text. An empty `from`
// means a dataset with no dates, and it leaves the span alone. An empty `first` or `last` means
// nothing has been seen yet. Example: first "20200105" and from "20200102" give first "20200102".
void widen(std::string& first, std::string& last, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  if (first.empty() || from < first) first = from;
  if (last.empty() || to > last) last = to;
}

// Sums the sizes of the regular files directly inside `dir`. `directory_iterator` does not descend
// into subdirectories, and it throws `filesystem_error` when the directory cannot be read.
std::uintmax_t bytes_in(const std::filesystem::path& dir) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

}  // namespace

StoreInfo store_info(const std::filesystem::path& store_dir) {
  return check::info_of_read_store(check::read_checked_store(store_dir), store_dir);
}

StoreInfo check::info_of_read_store(const CheckedStore& store, const std::filesystem::path& store_dir) {
  StoreInfo info;
  info.store_dir = store_dir;
  // The shares filled read every cell of every dataset: each dataset on its own, on several threads.
  std::vector<const WideMatrix*> matrices;
  // The keys are collected beside the matrix pointers so that index i names the same dataset in
  // both lists.
  std::vector<std::string> keys;
  for (const auto& [key, matrix] : store.datasets) {
    matrices.push_back(&matrix);
    keys.push_back(key);
  }
  // The result is sized before the parallel loop, so each task writes only its own slots and no
  // thread grows the vector. The datasets keep the store's order whatever order the threads finish
  // in.
  info.datasets.resize(matrices.size());
  parallel_for(matrices.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) info.datasets[i] = dataset_info(keys[i], *matrices[i]);
  });
  // The store's span is the union of the dataset spans, so a dataset without dates never narrows
  // it.
  for (const DatasetInfo& dataset : info.datasets)
    widen(info.first_date, info.last_date, dataset.first_date, dataset.last_date);
  for (const auto& [name, series] : store.benchmarks) {
    // An empty series records zero rows and empty dates instead of indexing `dates()`.
    info.benchmarks.push_back({name, series.size(), series.empty() ? "" : series.dates()[0],
                               series.empty() ? "" : series.dates()[series.size() - 1]});
  }
  // A missing "meta" becomes an empty object. A "meta" that is present but not an object takes the
  // else branch, and its components and end date stay unset.
  const Value meta = store.metadata.value("meta", Value::object());
  if (meta.is_object()) {
    // Component names that are not strings are skipped.
    for (const auto& name : meta.value("component_names", Value::array()))
      if (name.is_string()) info.components.push_back(name.get<std::string>());
    const Value rule = meta.value("permission_rule", Value());
    // A missing or non-string rule falls back to `LEGACY_PERMISSION_RULE`.
    info.permission_rule = rule.is_string() ? rule.get<std::string>() : LEGACY_PERMISSION_RULE;
    const Value end = meta.value("end_date", Value());
    if (end.is_string()) info.end_date = end.get<std::string>();
  } else {
    info.permission_rule = LEGACY_PERMISSION_RULE;
  }
  info.absent_indexes = indexes_declared_absent(store);
  info.has_update_basis = stage::has_update_basis(store.metadata);
  // The size comes from the files on disk, not from the loaded store.
  info.bytes = bytes_in(store_dir);
  const Value updated = store.metadata.value("updated_at", Value());
  if (updated.is_string()) info.updated_at = updated.get<std::string>();
  return info;
}

Value info_to_value(const StoreInfo& info) {
  Value datasets = Value::object();
  for (const auto& d : info.datasets) {
    datasets[d.key] = {{"dtype", d.dtype},
                       {"rows", d.rows},
                       {"columns", d.cols},
                       {"filled", d.filled},
                       {"first_date", check::text_or_null(d.first_date)},
                       {"last_date", check::text_or_null(d.last_date)}};
  }
  Value benchmarks = Value::object();
  // Benchmarks are keyed by name, so a later benchmark with the same name replaces the earlier
  // entry.
  for (const auto& b : info.benchmarks) {
    benchmarks[b.name] = {{"rows", b.rows},
                          {"first_date", check::text_or_null(b.first_date)},
                          {"last_date", check::text_or_null(b.last_date)}};
  }
  return {{"store_dir", info.store_dir.string()},
          {"first_date", check::text_or_null(info.first_date)},
          {"last_date", check::text_or_null(info.last_date)},
          {"end_date", check::text_or_null(info.end_date)},
          {"datasets", datasets},
          {"benchmarks", benchmarks},
          {"components", info.components},
          {"absent_indexes", info.absent_indexes},
          {"permission_rule", info.permission_rule},
          {"has_update_basis", info.has_update_basis},
          {"bytes", info.bytes},
          {"updated_at", check::text_or_null(info.updated_at)}};
}

}  // namespace velmora::backtest
