#pragma once

// Wide frames of numbers taken as they are: a frame of dates × instruments becomes the factor's matrix with
// the checks and counts the row checks would give it, without a row in between. A frame is taken only when
// nothing in it would be a problem and no other frame gives its factor; otherwise the row checks read it,
// so what is reported never depends on the road.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

// Characters of an id that make its instrument key, as the build's reads take them.
inline constexpr std::size_t KEY_LENGTH = 6;

// A cell's text without the blanks and tabs around it, as the row checks read it.
std::string_view trimmed(std::string_view text);
// Whether every character of `text` is ASCII: only such ids are held, ordered as the build orders keys.
bool ascii(std::string_view text);
// "YYYYMMDD" of a stored "YYYY-MM-DD".
std::string row_label(std::string_view date);

// Per frame: whether it may be taken as matrices as far as the other frames go: a wide, long or bars frame
// whose known factors no other frame gives. Close is never taken beside a frame of memberships, which are
// expanded over Close's dates where the database holds them.
std::vector<bool> matrix_candidates(const std::vector<Frame>& frames, const ImportRows& rows);

// The wide frame as its factor's matrix, its labels and values checked and counted through `rows`. Nothing,
// with nothing recorded, when a cell or label would be a problem, a date repeats, or a column holds texts.
std::optional<HeldFactor> take_as_matrix(const Frame& frame, const ImportOptions& options, ImportRows& rows);

}  // namespace velmora::backtest::import
