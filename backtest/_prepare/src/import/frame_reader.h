#pragma once

// The reading of frames (velmora/backtest/frame_import.h) through the import's row checks, for the roads in
// that take some frames another way.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "import/import_rows.h"
#include "velmora/backtest/data_import.h"
#include "velmora/backtest/frame_import.h"

namespace velmora::backtest::import {

// The numbers of a column of numbers; an empty span for a column of texts.
std::span<const double> numbers_of(const FrameColumn& column);
bool holds_numbers(const FrameColumn& column);

// Throws ValueError when a coded column holds a code past the end of its list.
void check_codes(const Frame& frame, const FrameColumn& column);

// The cell as the text a file would hold: a number as its shortest exact text (into `buffer`), NaN as an
// empty cell.
inline constexpr std::size_t CELL_TEXT_BUFFER = 32;
std::string_view cell_text(const FrameColumn& column, std::size_t row, char (&buffer)[CELL_TEXT_BUFFER]);

// What the report lists for a frame, however it was read.
ImportedFile frame_summary(const Frame& frame, const ImportOptions& options);

// Takes frame `position` a way of its own, checking and counting it through `rows` so that the report is
// the one its rows would give; false leaves the frame to the row checks.
using FrameTaker = std::function<bool(std::size_t position, ImportRows& rows)>;

// import_frames, where each frame that `take` takes is not read as rows. Throws as import_frames does.
ImportReport import_frames_taking(const std::filesystem::path& database, const std::vector<Frame>& frames,
                                  const ImportOptions& options, const FrameTaker& take);

}  // namespace velmora::backtest::import
