/*
 * Divides an update's data into what it keeps from the store and what it takes from the re-read
 * window, then joins the two parts again. split_state keeps stored source rows and mask rows
 * before `from` and pairs them with the window's rows. A mask whose columns the kept rows cannot
 * settle is read whole over the build range instead. Benchmarks are joined at once. joined_sources
 * and joined_masks concatenate each name's kept and re-read parts, and check_masks throws when a
 * component is left without rows.
 */
#include "update/split_state.h"

#include <algorithm>
#include <cmath>

#include "messages/workflow.h"
#include "source/source_reads.h"
#include "update/row_join.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"

namespace velmora::backtest::update {

namespace {

// The stored entries before `from` followed by the re-read ones from `from` on.
DateSeries join_series(const DateSeries& stored, const DateSeries& reread, const std::string& from) {
  std::vector<std::string> dates;
  std::vector<double> values;
  // Stops at the first stored date not before `from`. For example, with stored dates 0102, 0103,
  // 0104 and `from` 0103, only 0102 is kept.
  for (std::size_t i = 0; i < stored.size() && stored.dates()[i] < from; ++i) {
    dates.push_back(stored.dates()[i]);
    values.push_back(stored.values()[i]);
  }
  for (std::size_t i = 0; i < reread.size(); ++i) {
    // Re-read dates before `from` are dropped, so no date comes from both series.
    if (reread.dates()[i] < from) continue;
    dates.push_back(reread.dates()[i]);
    values.push_back(reread.values()[i]);
  }
  // The stored name wins; the re-read name is used only when the stored one is empty.
  return DateSeries(Labels(std::move(dates)), std::move(values), stored.name().empty() ? reread.name() : stored.name());
}

// True when a correction drops stored mask rows and leaves a column without any member before `from` that
// the re-read rows lack: a stored mask cannot tell whether the factor had (non-member) values there, which
// decides whether a fresh read has that column.
bool mask_columns_ambiguous(const WideMatrix& stored, const WideMatrix& kept, const WideMatrix* reread) {
  // When no stored rows were dropped, or none are kept, the stored columns stand as they are.
  if (kept.rows() == stored.rows() || !kept.has_data()) return false;
  const std::size_t cols = kept.cols();
  const double* cells = kept.float_cells();
  for (std::size_t j = 0; j < cols; ++j) {
    bool member = false;
    // Any non-NaN cell marks a member. Cells are row-major: with 3 columns, row 2 of column 1 is
    // cells[7].
    for (std::size_t r = 0; r < kept.rows() && !member; ++r) member = !std::isnan(cells[r * cols + j]);
    // A memberless column is settled only when the re-read rows carry that column.
    if (!member && !(reread && reread->column_labels().position(kept.column_labels()[j]))) return true;
  }
  return false;
}

// True when the mask of `name` has rows in the updated range.
bool has_mask(const Split& split, const std::string& name) {
  // A whole mask decides alone; its kept and re-read parts are never set.
  if (const WideMatrix* whole = split.whole_masks.find(name)) return whole->has_data();
  return part_or_empty(split.kept_masks, name).has_data() || part_or_empty(split.reread_masks, name).has_data();
}

}  // namespace

Split split_state(const StoredState& stored, const WindowRead& window, const BuildRange& range,
                  const std::string& from, const std::vector<std::string>& component_names,
                  const std::vector<std::string>& declared_absent) {
  Split split;
  for (const auto& name : BUILD_INPUT_NAMES) {
    if (const WideMatrix* old = stored.sources.find(name)) split.sources.kept.set(name, rows_before(*old, from, true));
    split.sources.reread.set(name, window.sources.at(name));
  }
  for (const auto& name : component_names) {
    const WideMatrix* reread = window.masks.find(name);
    const WideMatrix* old = stored.masks.find(name);
    WideMatrix kept = old ? rows_before(*old, from, false) : WideMatrix();
    // A declared index has no member before or after `from`: its columns are those of the close.
    const bool declared =
        std::find(declared_absent.begin(), declared_absent.end(), name) != declared_absent.end();
    // Declared-absent indexes are never read whole, because their columns follow the close.
    if (old && !declared && mask_columns_ambiguous(*old, kept, reread)) {
      MatrixMap whole = source::component_matrices(range, {name});
      // When the whole read has no matrix for `name`, the name gets no part at all, so has_mask is
      // false and check_masks reports it.
      if (const WideMatrix* read = whole.find(name)) split.whole_masks.set(name, *read);
      continue;
    }
    split.kept_masks.set(name, kept);
    if (reread) split.reread_masks.set(name, *reread);
  }
  for (const auto& [name, code] : BENCHMARK_INDEX_CODES) {
    const DateSeries* old = stored.benchmarks.find(name);
    // Every benchmark code gets a series. With nothing stored, the series is the re-read series
    // from `from` on.
    split.benchmarks.set(name, join_series(old ? *old : DateSeries(), window.benchmarks.at(name), from));
  }
  return split;
}

const WideMatrix& part_or_empty(const MatrixMap& parts, const std::string& name) {
  // A single static empty matrix, so the returned reference outlives every call.
  static const WideMatrix empty;
  const WideMatrix* found = parts.find(name);
  return found ? *found : empty;
}

MatrixMap joined_masks(const Split& split, const std::vector<std::string>& component_names) {
  MatrixMap masks;
  for (const auto& name : component_names) {
    // A component without rows is left out of the joined map.
    if (!has_mask(split, name)) continue;
    masks.set(name, split.whole_masks.contains(name) ? split.whole_masks.at(name)
                                                     : join_rows(part_or_empty(split.kept_masks, name),
                                                                         part_or_empty(split.reread_masks, name)));
  }
  return masks;
}

void check_masks(const Split& split, const std::vector<std::string>& component_names) {
  // Names at positions below the count of built-in component factors are reported as missing;
  // later ones are reported as lost.
  const std::size_t built_in = get_component_factor_names().size();
  std::vector<std::string> missing, lost;
  for (std::size_t i = 0; i < component_names.size(); ++i)
    if (!has_mask(split, component_names[i])) (i < built_in ? missing : lost).push_back(component_names[i]);
  // When both lists are non-empty, only the missing ones are reported.
  if (!missing.empty()) throw ValueError(messages::missing_components(missing));
  if (!lost.empty()) throw ValueError(messages::components_lost(lost));
}

MatrixMap joined_sources(const SplitSources& split) {
  MatrixMap sources;
  for (const auto& name : REQUIRED_FACTOR_NAMES)
    sources.set(name, join_rows(part_or_empty(split.kept, name), part_or_empty(split.reread, name)));
  for (const auto& name : OPTIONAL_FACTOR_NAMES) {
    WideMatrix matrix = join_rows(part_or_empty(split.kept, name), part_or_empty(split.reread, name));
    // An optional factor with no rows is replaced by a constant matrix shaped like the joined
    // "Close", which is looked up among the sources already set, so this loop must run after the
    // required one.
    sources.set(name, matrix.has_data() ? matrix : WideMatrix::constant_like(sources.at("Close")));
  }
  return sources;
}

}  // namespace velmora::backtest::update
