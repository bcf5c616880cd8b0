/*
 * Reads a CSV file in blocks and splits it into one record per call to `next()`. `fill()` refills
 * the block and skips a UTF-8 byte order mark at the very start. `next()` collects the record's
 * field text, without quotes, in `record_` and each field's end offset in `ends_`, then builds
 * `fields_` as views into `record_`. Those views stay valid only until the next call. Quoted
 * fields may span lines, and `record_line_` keeps the line on which the record began.
 */
#include "import/csv_records.h"

#include <cstring>

#include "messages/files.h"
#include "velmora/errors.h"

namespace velmora::backtest::import {

namespace {
// 1 << 20 is 1048576 bytes per read.
constexpr std::size_t BLOCK_SIZE = 1 << 20;
}

CsvRecords::CsvRecords(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "rb")), path_(path) {
  if (!file_) throw VelmoraError(messages::io_failure(messages::action::READ, path, errno));
  block_.resize(BLOCK_SIZE);
}

bool CsvRecords::fill() {
  filled_ = std::fread(block_.data(), 1, block_.size(), file_.get());
  // A short read or an empty read at end of file is no error; only an empty read with the error
  // flag set throws.
  if (filled_ == 0 && std::ferror(file_.get())) throw VelmoraError(messages::cannot(messages::action::READ, path_));
  position_ = 0;
  if (first_block_) {
    first_block_ = false;
    // Only the first block can begin with the byte order mark.
    if (filled_ >= 3 && std::memcmp(block_.data(), "\xEF\xBB\xBF", 3) == 0) position_ = 3;
  }
  return position_ < filled_;
}

bool CsvRecords::next() {
  for (;;) {
    record_.clear();
    ends_.clear();
    record_line_ = line_;
    bool quoted = false, any = false, after_quote = false;
    for (;;) {
      if (position_ == filled_ && !fill()) {
        // At end of file, a last record without a trailing newline is still returned.
        if (!any) return false;
        break;
      }
      // Copy plain bytes up to the next byte that matters in one step.
      const char* begin = block_.data() + position_;
      const char* end = block_.data() + filled_;
      const char* stop = begin;
      // Inside quotes, commas and '\r' are kept as text.
      if (quoted) {
        while (stop < end && *stop != '"' && *stop != '\n') ++stop;
      } else {
        while (stop < end && *stop != ',' && *stop != '"' && *stop != '\n' && *stop != '\r') ++stop;
      }
      record_.append(begin, stop);
      any = any || stop != begin;
      position_ += static_cast<std::size_t>(stop - begin);
      // When the block ends in the middle of a field, the loop refills and goes on with the same
      // field.
      if (stop == end) continue;
      const char c = *stop;
      ++position_;
      any = true;
      if (quoted) {
        if (c == '\n') {
          ++line_;
          record_ += c;
        } else {
          // A quote ends the field unless a second one follows (which stands for one quote).
          if (position_ == filled_) fill();
          // A quote that is the last byte of the file ends the field. Example: `"a""b"` gives a"b.
          if (position_ < filled_ && block_[position_] == '"') {
            record_ += '"';
            ++position_;
          } else {
            quoted = false;
            after_quote = true;
          }
        }
        continue;
      }
      if (c == '"') {
        // A quote after a closed quoted section is kept as a literal character.
        if (!after_quote)
          quoted = true;
        else
          record_ += '"';
      } else if (c == ',') {
        ends_.push_back(record_.size());
        after_quote = false;
      } else if (c == '\n') {
        ++line_;
        break;
      }  // '\r' outside quotes belongs to a line end and is dropped
    }
    ends_.push_back(record_.size());
    // A line that is empty or holds only `""` gives a single empty field and is skipped.
    if (ends_.size() == 1 && ends_.front() == 0) continue;  // blank line
    fields_.clear();
    std::size_t start = 0;
    for (std::size_t end_offset : ends_) {
      fields_.emplace_back(record_.data() + start, end_offset - start);
      start = end_offset;
    }
    return true;
  }
}

}  // namespace velmora::backtest::import
