// Whether an update changes anything: the updated range against what the store holds.

#include "update/row_join.h"
#include "update/split_state.h"

namespace velmora::backtest::update {

namespace {

// True when the rows from `from` on of `stored` are exactly `reread` and the join adds or drops no column.
bool same_rows(const WideMatrix* stored, const WideMatrix& kept, const WideMatrix& reread, const std::string& from) {
  if (!stored) return !kept.has_data() && !reread.has_data();
  if (joined_columns(kept, reread) != stored->column_labels()) return false;
  const WideMatrix old = rows_from(*stored, from);
  if (!reread.has_data()) return !old.has_data();
  return reread.row_labels() == old.row_labels() &&
         identical(reread.reindex(reread.row_labels(), stored->column_labels()), old.as_float());
}

}  // namespace

bool same_as_stored(const StoredState& stored, const Split& split, const std::string& from,
                    const std::vector<std::string>& component_names) {
  for (const auto& name : BUILD_INPUT_NAMES) {
    if (!same_rows(stored.sources.find(name), part_or_empty(split.sources.kept, name),
                   part_or_empty(split.sources.reread, name), from))
      return false;
  }
  for (const auto& name : component_names) {
    const WideMatrix* old = stored.masks.find(name);
    if (const WideMatrix* whole = split.whole_masks.find(name)) {
      if (!old || !identical(*old, *whole)) return false;
    } else if (!same_rows(old, part_or_empty(split.kept_masks, name), part_or_empty(split.reread_masks, name), from)) {
      return false;
    }
  }
  for (const auto& [name, series] : split.benchmarks) {
    const DateSeries* old = stored.benchmarks.find(name);
    if (!old || !identical(*old, series)) return false;
  }
  return true;
}

}  // namespace velmora::backtest::update
