// The import's CSV reader, date reader and row checks on arbitrary file bytes, with options drawn from the
// input (a date format, a map, a layout). Invariants: nothing crashes; the records read are exactly what
// writing them again with RFC 4180 quoting and reading that back gives, their lines ascending; a date that
// is accepted comes out as a calendar date, and written again in the same format (two digits per field)
// reads back as itself; a dry run of the whole import into a database counts every problem it lists and
// leaves the database byte for byte.
//
// The input: a date text (up to a backslash), then the file's bytes; its last bytes choose the date format,
// the layout and whether a map is given.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "import/csv_records.h"
#include "import/date_text.h"
#include "velmora/backtest/data_import.h"
#include "velmora/errors.h"

namespace fs = std::filesystem;
namespace vb = velmora::backtest;
using Records = std::vector<std::vector<std::string>>;

namespace {

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-import-csv-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return dir;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  FUZZ_CHECK(out.flush(), "cannot write %s", path.c_str());
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A database of one row, made once: every input is a dry run into it.
std::string held_database_bytes() {
  static const bool made = [] {
    const fs::path seed = work_dir() / "seed.csv";
    std::ofstream(seed) << "order_book_id,date,factor,value\n000001.XSHE,20240102,Close,10\n";
    FUZZ_CHECK(vb::import_files(work_dir() / "held.db", {seed}, {}).written, "the held database");
    return true;
  }();
  return made ? file_bytes(work_dir() / "held.db") : "";
}

Records read_records(const fs::path& path) {
  Records records;
  velmora::backtest::import::CsvRecords csv(path);
  std::size_t last_line = 0;
  while (csv.next()) {
    FUZZ_CHECK(csv.line() > last_line, "record lines not ascending");
    last_line = csv.line();
    records.emplace_back(csv.fields().begin(), csv.fields().end());
  }
  return records;
}

// The records as RFC 4180 writes them: every field quoted, quotes doubled, CRLF between records.
std::string rfc4180(const Records& records) {
  std::string out;
  for (const auto& record : records) {
    for (std::size_t f = 0; f < record.size(); ++f) {
      out += f ? ",\"" : "\"";
      for (char c : record[f]) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

constexpr std::array<const char*, 7> DATE_FORMATS = {"", "%d.%m.%Y", "%m/%d/%Y", "%Y%m%d", "%d%m%Y", "%Y.%m.%d",
                                                     "%d-%m-%Y x"};

void check_date(const std::string& format, const std::string& text) {
  const vb::import::DateReader reader(format);
  char out[10];
  if (!reader.read(text, out)) return;
  const std::string date(out, 10);
  const int year = std::stoi(date.substr(0, 4)), month = std::stoi(date.substr(5, 2)), day = std::stoi(date.substr(8, 2));
  FUZZ_CHECK(date[4] == '-' && date[7] == '-' && month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1,
             "not a date: %s", date.c_str());
  // Written again with two digits per field, in the same format.
  std::string again;
  const std::string& form = format.empty() ? std::string("%Y-%m-%d") : format;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] != '%') {
      again += form[i];
      continue;
    }
    const char kind = form[++i];
    again += kind == 'Y' ? date.substr(0, 4) : kind == 'm' ? date.substr(5, 2) : date.substr(8, 2);
  }
  char back[10];
  FUZZ_CHECK(reader.read(again, back) && std::string(back, 10) == date, "%s read as %s, %s not", text.c_str(),
             date.c_str(), again.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string format = DATE_FORMATS[input.ConsumeIntegralInRange<std::size_t>(0, DATE_FORMATS.size() - 1)];
  const std::string date_text = input.ConsumeRandomLengthString(24);
  const int layout = input.ConsumeIntegralInRange<int>(0, 5);
  const bool mapped = input.ConsumeBool();
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  check_date(format, date_text);

  const fs::path csv = work_dir() / "in.csv", again = work_dir() / "again.csv";
  write(csv, bytes);
  const Records records = read_records(csv);
  write(again, rfc4180(records));
  FUZZ_CHECK(read_records(again) == records, "the records written again read differently");

  vb::ImportOptions options;
  options.layout = static_cast<vb::ImportLayout>(layout);
  options.date_format = format;
  options.dry_run = true;
  if (mapped) options.map = {{"c", "Close"}, {"o", "Open"}, {"px", "Close"}};
  const std::string before = held_database_bytes();
  const fs::path db = work_dir() / "held.db";
  try {
    const vb::ImportReport report = vb::import_files(db, {csv}, options);
    FUZZ_CHECK(!report.written, "a dry run wrote");
    FUZZ_CHECK(report.problem_count >= report.problems.size(), "problems listed beyond their count");
    // The header is no record of the file's rows.
    FUZZ_CHECK(report.files.size() == 1 && report.files[0].records + 1 <= std::max<std::size_t>(records.size(), 1),
               "records counted: %zu of %zu", report.files[0].records, records.size());
  } catch (const velmora::ValueError&) {
    // Options that name no column of the file: refused before anything is opened.
  }
  FUZZ_CHECK(held_database_bytes() == before && !fs::exists(db.string() + "-journal"), "a dry run changed the database");
  return 0;
}
