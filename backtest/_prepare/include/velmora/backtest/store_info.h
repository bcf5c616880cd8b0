#pragma once

// A store at a glance: what it spans, what each dataset holds and how full it is, its benchmarks and
// index components, how its permissions were derived, whether an update can extend it, its size on disk
// and when it last changed. Reads the metadata and maps the data files; holds no lock and never writes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/backtest/date_series.h"
#include "velmora/backtest/prepare_export.h"
#include "velmora/backtest/wide_matrix.h"
#include "velmora/value.h"

namespace velmora::backtest {

struct DatasetInfo {
  std::string key;
  std::string dtype;  // "float64" or "bool"
  std::size_t rows = 0;
  std::size_t cols = 0;
  // float64: the share of cells that hold a value; bool: the share of true cells (a mask misses no cell,
  // what fills it is its true cells). 0 for an empty dataset.
  double filled = 0.0;
  std::string first_date;  // empty for a dataset without rows
  std::string last_date;
};

struct BenchmarkInfo {
  std::string name;
  std::size_t rows = 0;
  std::string first_date;  // empty for an empty series
  std::string last_date;
};

// The permission rule of a store written before stores recorded theirs.
inline constexpr const char* LEGACY_PERMISSION_RULE = "legacy";

struct StoreInfo {
  std::filesystem::path store_dir;
  std::string first_date;  // the earliest and latest dates of any dataset; empty when none has rows
  std::string last_date;
  // The end date the store was last built or updated to (meta "end_date"), which may lie after its last day
  // with data (`last_date`); empty when the meta has none.
  std::string end_date;
  std::vector<DatasetInfo> datasets;  // in the metadata's order
  std::vector<BenchmarkInfo> benchmarks;
  std::vector<std::string> components;  // the component names the store records
  // The components whose masks have no member on any day: indexes without data (rows of 0, or declared
  // absent when the store was built).
  std::vector<std::string> absent_indexes;
  std::string permission_rule;          // meta "permission_rule", else LEGACY_PERMISSION_RULE
  bool has_update_basis = false;
  std::uintmax_t bytes = 0;  // the files in the store directory
  std::string updated_at;    // the metadata's "updated_at"; empty when it has none
};

// One dataset's row, as store_info and the tool's `load` show it: its dtype, shape, first and last date and
// share filled. Reads every cell once.
VELMORA_PREPARE_EXPORT DatasetInfo dataset_info(std::string key, const WideMatrix& matrix);
// A benchmark series as a float64 dataset of one column.
VELMORA_PREPARE_EXPORT DatasetInfo dataset_info(std::string key, const DateSeries& series);

// Throws VelmoraError naming the store when it has no metadata, and as a load does for damaged files.
VELMORA_PREPARE_EXPORT StoreInfo store_info(const std::filesystem::path& store_dir);

// The same as a map: "store_dir", "first_date", "last_date", "end_date" (null when empty), "datasets" (key → {"dtype",
// "rows", "columns", "filled", "first_date", "last_date"}), "benchmarks" (name → {"rows", "first_date",
// "last_date"}), "components", "absent_indexes", "permission_rule", "has_update_basis", "bytes",
// "updated_at".
VELMORA_PREPARE_EXPORT Value info_to_value(const StoreInfo& info);

}  // namespace velmora::backtest
