#pragma once

// Reads the dates of an input file into the stored "YYYY-MM-DD" form: YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD,
// or one explicit format of "%Y", "%m", "%d" and literal bytes ("%d.%m.%Y"). A day/month order is never
// guessed: "03/04/2024" only reads with a format that says which is which.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::backtest::import {

class DateReader {
 public:
  // Throws ValueError for a format without each of %Y, %m and %d exactly once.
  explicit DateReader(std::string format = {});

  // Writes the date into `out` (10 bytes); false when the text is no calendar date in the accepted forms.
  bool read(std::string_view text, char* out) const;

 private:
  bool read_formatted(std::string_view text, int& year, int& month, int& day) const;
  std::string format_;
};

}  // namespace velmora::backtest::import
