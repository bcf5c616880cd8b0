#pragma once

// The updated range as the stored rows before the re-read date and the re-read rows from it on, and what
// an update derives from the two: the whole sources and masks, whether a membership factor lacks data,
// and whether anything changed at all.

#include <string>
#include <vector>

#include "update/stored_state.h"
#include "update/window_derivation.h"
#include "update/window_read.h"
#include "velmora/backtest/build_range.h"

namespace velmora::backtest::update {

// The updated range as stored rows before `from` and re-read rows from `from` on.
struct Split {
  SplitSources sources;
  MatrixMap kept_masks;
  MatrixMap reread_masks;
  // Masks whose stored rows cannot be joined (mask_columns_ambiguous): read again over the whole range.
  MatrixMap whole_masks;
  BenchmarkDict benchmarks;  // joined already: they are small
};

// The split of the range of `range` at `from`. A mask whose stored rows cannot be joined with the re-read
// ones is read again over the whole range.
Split split_state(const StoredState& stored, const WindowRead& window, const BuildRange& range,
                  const std::string& from, const std::vector<std::string>& component_names,
                  const std::vector<std::string>& declared_absent);

// The matrix of `name` in `parts`, or the empty placeholder.
const WideMatrix& part_or_empty(const MatrixMap& parts, const std::string& name);

// The masks of the updated range, whole; the names without any data are left out.
MatrixMap joined_masks(const Split& split, const std::vector<std::string>& component_names);

// Fails as a rebuild that keeps the store's components would: first for the build's own components
// without data, then for the supplemented ones.
void check_masks(const Split& split, const std::vector<std::string>& component_names);

// The source matrices of the whole updated range, as a build over it reads them.
MatrixMap joined_sources(const SplitSources& split);

// True when the updated range holds exactly what the store holds: the update would change nothing.
bool same_as_stored(const StoredState& stored, const Split& split, const std::string& from,
                    const std::vector<std::string>& component_names);

}  // namespace velmora::backtest::update
