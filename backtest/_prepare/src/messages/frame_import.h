#pragma once

// The messages of the import of frames held in memory, beyond those it shares with the import of files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::backtest::messages {

inline std::string frame_lengths(std::string_view frame, std::string_view column, std::size_t size,
                                 std::size_t expected) {
  return "the frame " + std::string(frame) + " has columns of different lengths: " + std::string(column) + " has " +
         std::to_string(size) + " cells, the first column " + std::to_string(expected);
}

inline std::string frame_code_outside(std::string_view frame, std::string_view column, std::int32_t code,
                                      std::size_t categories) {
  return "the frame " + std::string(frame) + " has a code outside its list in column " + std::string(column) + ": " +
         std::to_string(code) + " of " + std::to_string(categories) + " texts";
}

inline constexpr const char* NO_FRAME_LAYOUT = "a frame needs its layout named: long, wide, bars, index or members";

// One kind of import problem as a data warning: "3 cells of column value: not a number (first: factors
// row 2, "1,604.00")".
inline std::string problem_summary(std::size_t count, std::string_view column, std::string_view problem,
                                   std::string_view file, std::size_t line, std::string_view value) {
  std::string text = std::to_string(count) + (count == 1 ? " cell" : " cells");
  if (!column.empty()) text += " of column " + std::string(column);
  text += ": " + std::string(problem) + " (first: " + std::string(file);
  if (line) text += " row " + std::to_string(line);
  if (!value.empty()) text += ", \"" + std::string(value) + "\"";
  return text + ")";
}

}  // namespace velmora::backtest::messages
