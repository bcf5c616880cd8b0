// The import's CSV reader on real files: the corner cases of RFC 4180 as one table (quoted commas, escaped
// quotes, line breaks inside quotes, empty fields, CRLF, a byte-order mark, a last record without a final
// line end), each with the records and the lines they start on, and the same cases again with the byte
// that matters placed at every offset around the reader's block boundary.

#include "import/csv_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora::backtest::import {
namespace {

using testing::TempDir;
using testing::write_file;
using Records = std::vector<std::vector<std::string>>;

struct Read {
  Records records;
  std::vector<std::size_t> lines;
};

Read read_all(const std::string& bytes) {
  TempDir dir;
  write_file(dir / "in.csv", bytes);
  CsvRecords csv(dir / "in.csv");
  Read read;
  while (csv.next()) {
    read.records.emplace_back(csv.fields().begin(), csv.fields().end());
    read.lines.push_back(csv.line());
  }
  return read;
}

struct Case {
  const char* name;
  std::string bytes;
  Records records;
  std::vector<std::size_t> lines;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"quoted comma", "a,\"b,c\"\n", {{"a", "b,c"}}, {1}},
      {"escaped quotes", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}, {1}},
      {"only an escaped quote", "\"\"\"\"\n", {{"\""}}, {1}},
      {"line break inside quotes", "\"one\ntwo\",x\ny,z\n", {{"one\ntwo", "x"}, {"y", "z"}}, {1, 3}},
      {"CRLF inside quotes is kept", "\"one\r\ntwo\",x\r\ny\r\n", {{"one\r\ntwo", "x"}, {"y"}}, {1, 3}},
      {"empty fields", "a,,c\n,,\n", {{"a", "", "c"}, {"", "", ""}}, {1, 2}},
      {"empty quoted field", "\"\",x\nx,\"\"\n", {{"", "x"}, {"x", ""}}, {1, 2}},
      {"CRLF line ends", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"byte-order mark", "\xEF\xBB\xBF" "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"byte-order mark before a quote", "\xEF\xBB\xBF\"a\",b\n", {{"a", "b"}}, {1}},
      {"byte-order mark only", "\xEF\xBB\xBF", {}, {}},
      {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"no final line end after a quoted field", "a,b\n1,\"2\"", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"no final line end after an empty field", "a,b\n1,", {{"a", "b"}, {"1", ""}}, {1, 2}},
      {"no final line end after CRLF lines", "a\r\nb", {{"a"}, {"b"}}, {1, 2}},
      {"one field, no line end", "x", {{"x"}}, {1}},
      {"blank lines are skipped", "a\n\r\n\nb\n", {{"a"}, {"b"}}, {1, 4}},
      {"empty file", "", {}, {}},
      {"quoted line break at the end", "\"a\n\"", {{"a\n"}}, {1}},
      {"non-ASCII bytes pass", "\xE4\xB8\xAD,\"\xC3\xA9\"\n", {{"\xE4\xB8\xAD", "\xC3\xA9"}}, {1}},
  };
  return table;
}

TEST(CsvRecords, Rfc4180CornerCases) {
  for (const Case& c : cases()) {
    const Read read = read_all(c.bytes);
    EXPECT_EQ(read.records, c.records) << c.name;
    EXPECT_EQ(read.lines, c.lines) << c.name;
  }
}

// The reader takes the file in blocks of 1 MiB: each case again with its bytes starting just before the
// boundary, so that a quote pair, a CRLF or the last byte falls on each side of it in turn.
TEST(CsvRecords, Rfc4180CornerCasesAcrossTheBlockBoundary) {
  constexpr std::size_t BLOCK = std::size_t{1} << 20;
  for (const Case& c : cases()) {
    if (c.bytes.rfind("\xEF\xBB\xBF", 0) == 0 || c.records.empty()) continue;  // a mark belongs at the start
    for (std::size_t before = 1; before <= c.bytes.size() + 1; ++before) {
      // A first record of one long field fills the block up to `before` bytes short of its end.
      const std::string padding(BLOCK - before - 1, 'p');
      const Read read = read_all(padding + "\n" + c.bytes);
      Records expected = c.records;
      expected.insert(expected.begin(), {padding});
      EXPECT_EQ(read.records, expected) << c.name << ", " << before << " bytes before the boundary";
    }
  }
}

}  // namespace
}  // namespace velmora::backtest::import
