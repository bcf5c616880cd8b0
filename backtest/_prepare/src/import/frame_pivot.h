#pragma once

// Long and bars frames of numbers pivoted once into their factors' matrices: each row's id, date and factor
// found in label lists, its value written straight into the cell of its factor's matrix, with the checks
// and counts the row checks would give the frame. A frame is taken only when nothing in it would be a
// problem and no key (factor, date, id) repeats; otherwise the row checks read it, so what is reported
// never depends on the road.

#include <map>
#include <optional>
#include <string>

#include "import/frame_matrices.h"
#include "import/import_rows.h"
#include "velmora/backtest/frame_import.h"

namespace velmora::backtest::import {

// The long or bars frame as its factors' matrices (by factor), its labels and values checked and counted
// through `rows`. Nothing, with nothing recorded, when a cell or label would be a problem, a key repeats, a
// value column holds texts, or the frame is of another layout.
std::optional<std::map<std::string, HeldFactor>> take_as_matrices(const Frame& frame, const ImportOptions& options,
                                                                  ImportRows& rows);

}  // namespace velmora::backtest::import
