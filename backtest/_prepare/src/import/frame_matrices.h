#pragma once

// Wide frames of numbers taken as they are: a frame of dates × instruments becomes the factor's matrix with
// the checks and counts the row checks would give it, without a row in between. A frame is taken only when
// nothing in it would be a problem and no other frame gives its factor; otherwise the row checks read it,
// so what is reported never depends on the road.

#include <optional>
#include <string>
#include <vector>

#include "import/import_rows.h"
#include "velmora/backtest/frame_import.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest::import {

// A factor held as a matrix: every date of its frame ("YYYYMMDD", ascending) by the instrument keys of its
// ids (ascending), the values as the import stores them (NaN where it stores none).
struct HeldFactor {
  WideMatrix matrix;
  std::vector<std::string> ids;  // the id of each column
};

// Per frame: whether it may be taken as a matrix as far as the other frames go: a wide frame of a known
// factor that no other frame gives. Close is never taken beside a frame of memberships, which are expanded
// over Close's dates where the database holds them.
std::vector<bool> matrix_candidates(const std::vector<Frame>& frames, const ImportRows& rows);

// The wide frame as its factor's matrix, its labels and values checked and counted through `rows`. Nothing,
// with nothing recorded, when a cell or label would be a problem, a date repeats, or a column holds texts.
std::optional<HeldFactor> take_as_matrix(const Frame& frame, const ImportOptions& options, ImportRows& rows);

}  // namespace velmora::backtest::import
