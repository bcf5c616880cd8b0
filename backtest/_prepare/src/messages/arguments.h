#pragma once

// The messages of what the library's functions refuse of their arguments: kinds, dates, matrix shapes.

#include <string>

#include "velmora/failure_sentences.h"

namespace velmora::backtest::messages {

// The kinds of arguments a function refuses: "<argument> must be <kind>, not <type>".

inline std::string must_be_text(const std::string& argument, const std::string& type) {
  return argument + " must be a text, not " + type;
}
inline std::string must_be_text_or_none(const std::string& argument, const std::string& type) {
  return argument + " must be a text or None, not " + type;
}
inline std::string must_be_list(const std::string& argument, const std::string& type) {
  return argument + " must be a list, not " + type;
}
inline std::string must_be_list_or_none(const std::string& argument, const std::string& type) {
  return argument + " must be a list or None, not " + type;
}
inline std::string must_hold_texts(const std::string& argument, const std::string& type) {
  return argument + " must hold texts only, not " + type;
}
inline std::string not_a_name_list(const std::string& type) {
  return "name list must be None, a text or a sequence, not " + type;
}

// Dates and ranges.

inline constexpr FailureSentence NOT_A_DATE{"无法识别的日期: ", TextPlace::prefix, "this is not a date"};
inline std::string not_a_date(const std::string& text) { return std::string(NOT_A_DATE.text) + text; }

inline std::string start_after_end(const std::string& start, const std::string& end) {
  return "the start date " + start + " is after the end date " + end + ": the range holds no date";
}

// Matrices and series whose shapes or labels do not fit together.

inline constexpr const char* CELLS_DO_NOT_FIT_LABELS = "cell grid size does not match the labels";
inline constexpr const char* LABELS_DIFFER = "matrices compared cell by cell must have identical labels";
inline constexpr const char* CONDITION_LABELS_DIFFER = "the condition of where() must have the matrix's labels";
inline constexpr const char* ONE_VALUE_PER_DATE = "a date series needs one value per date";

}  // namespace velmora::backtest::messages
