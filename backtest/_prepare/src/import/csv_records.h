#pragma once

// Reads a CSV file record by record in one streaming pass: UTF-8 with or without a byte-order mark, LF or
// CRLF line ends, fields in double quotes (with "" for a quote, and line breaks inside). Memory holds one
// block of the file and one record, whatever the file's size.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::backtest::import {

class CsvRecords {
 public:
  // Throws VelmoraError when the file cannot be opened.
  explicit CsvRecords(const std::filesystem::path& path);

  // The next record's fields, valid until the next call; false at the end of the file. A blank line is
  // skipped.
  bool next();
  const std::vector<std::string_view>& fields() const { return fields_; }
  std::size_t line() const { return record_line_; }  // 1-based line where the record starts

 private:
  bool fill();  // reads the next block; false at the end

  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::filesystem::path path_;
  std::vector<char> block_;
  std::size_t position_ = 0, filled_ = 0;
  bool first_block_ = true;
  std::size_t line_ = 1, record_line_ = 0;
  std::string record_;             // the unquoted bytes of every field, one after the other
  std::vector<std::size_t> ends_;  // end offset of each field in record_
  std::vector<std::string_view> fields_;
};

}  // namespace velmora::backtest::import
