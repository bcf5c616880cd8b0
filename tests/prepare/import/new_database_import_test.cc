// The import into a new database, where rows are written on a thread of their own in batches and the
// import's keys are told apart in memory: a repeat is found whatever lies between the two rows (batches,
// files, the membership rows made at the end), keys that differ in one part only are new, and a failure
// while rows wait to be written leaves no file behind.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "support/expect_error.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/backtest/data_import.h"
#include "velmora/errors.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr const char* HEADER = "order_book_id,date,factor,value\n";

std::vector<std::string> problem_places(const ImportReport& report) {
  std::vector<std::string> out;
  for (const auto& p : report.problems)
    out.push_back(std::to_string(p.line) + ":" + p.column + ":" + p.value + ": " + p.problem);
  return out;
}

double number(const fs::path& db, const std::string& sql) {
  const auto rows = testing::query_rows(db, sql);
  if (rows.size() != 1 || rows[0].size() != 1) return -1;
  if (const auto* integer = std::get_if<std::int64_t>(&rows[0][0])) return static_cast<double>(*integer);
  if (const auto* real = std::get_if<double>(&rows[0][0])) return *real;
  return -1;
}

template <typename... Files>
ImportReport import_with_skip(const fs::path& db, const Files&... files) {
  ImportOptions options;
  options.skip_bad = true;  // the good rows are written, so that the database shows what was kept
  return import_files(db, {files...}, options);
}

// `count` rows of Close, each of its own key: instruments 000000 to 000999 over consecutive days.
std::string distinct_rows(int count) {
  std::string text;
  for (int row = 0; row < count; ++row) {
    char line[64];
    std::snprintf(line, sizeof line, "%06d.XSHE,2024-%02d-%02d,Close,%d\n", row % 1000, 1 + row / 1000 / 28,
                  1 + row / 1000 % 28, 1 + row % 7);
    text += line;
  }
  return text;
}

TEST(NewDatabaseImport, RepeatsFarApartAcrossTheWritersBatchesAreFoundAtTheirLines) {
  TempDir dir;
  // 20000 rows fill two batches of the writer and part of a third; then a repeat of line 2 (same value), a
  // repeat of line 10002 with another value, and new rows after the repeats.
  write_file(dir / "long.csv", std::string(HEADER) + distinct_rows(20000) +
                                   "000000.XSHE,20240101,Close,1\n"      // line 20002: repeats line 2
                                   "000000.XSHE,2024-01-11,Close,9\n"    // line 20003: line 10002 has 5
                                   "000001.XSHE,2024-12-01,Close,5\n"    // line 20004: new
                                   "000001.XSHE,2024-12-01,Close,5\n");  // line 20005: repeats line 20004
  const ImportReport report = import_with_skip(dir / "f.db", dir / "long.csv");
  EXPECT_EQ(problem_places(report),
            (std::vector<std::string>{"20003:value:9: repeats the instrument, date and factor of an earlier "
                                      "row, which has the value 5"}));
  EXPECT_EQ(report.new_rows, 20001u);
  EXPECT_EQ(report.repeated_rows, 2u);
  ASSERT_TRUE(report.written);
  EXPECT_EQ(number(dir / "f.db", "SELECT count(*) FROM factor_values"), 20001);
  EXPECT_EQ(number(dir / "f.db", "SELECT value FROM factor_values WHERE date = '2024-01-11' AND "
                                 "order_book_id = '000000.XSHE'"),
            5);
  // The key index the repeats needed is gone; the service's index is there.
  EXPECT_EQ(testing::query_rows(dir / "f.db", "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                              "tbl_name = 'factor_values'")
                .size(),
            1u);
}

// Enough keys that the import's table of them grows several times and its slots collide: every key of the
// second pass, wherever growth moved it, is known again.
TEST(NewDatabaseImport, EveryKeyIsKnownAgainAfterTheKeyTableGrew) {
  TempDir dir;
  std::string rows;
  for (int key = 0; key < 6000; ++key) {  // scattered ids, three factors, days years apart
    char line[80];
    std::snprintf(line, sizeof line, "%06d.XSHE,%d-01-02,%s,1\n", key * 7919 % 1000000, 2000 + key % 5 * 2,
                  key % 3 == 0 ? "Close" : key % 3 == 1 ? "Open" : "limit_up");
    rows += line;
  }
  write_file(dir / "long.csv", std::string(HEADER) + rows + rows);
  const ImportReport report = import_with_skip(dir / "f.db", dir / "long.csv");
  EXPECT_EQ(report.new_rows, 6000u);
  EXPECT_EQ(report.repeated_rows, 6000u);
  EXPECT_EQ(number(dir / "f.db", "SELECT count(*) FROM factor_values"), 6000);
}

struct KeyCase {
  const char* name;
  const char* first;
  const char* second;
  std::size_t new_rows, repeated_rows, problems;
};

TEST(NewDatabaseImport, KeysThatDifferInOnePartAreNewAndTheSameKeyIsARepeat) {
  const KeyCase cases[] = {
      {"same key and value", "000001.XSHE,20240102,Close,1", "000001.XSHE,20240102,Close,1", 1, 1, 0},
      {"same key, another value", "000001.XSHE,20240102,Close,1", "000001.XSHE,20240102,Close,2", 1, 0, 1},
      {"the other spelling of the date", "000001.XSHE,20240102,Close,1", "000001.XSHE,2024/01/02,Close,1", 1, 1, 0},
      {"another instrument", "000001.XSHE,20240102,Close,1", "000002.XSHE,20240102,Close,1", 2, 0, 0},
      {"another factor", "000001.XSHE,20240102,Close,1", "000001.XSHE,20240102,Open,1", 2, 0, 0},
      {"the next day", "000001.XSHE,20240102,Close,1", "000001.XSHE,20240103,Close,1", 2, 0, 0},
      {"64 days later", "000001.XSHE,20240102,Close,1", "000001.XSHE,20240306,Close,1", 2, 0, 0},
      {"512 days later", "000001.XSHE,20240102,Close,1", "000001.XSHE,20250528,Close,1", 2, 0, 0},
      {"the first and the last day", "000001.XSHE,00010101,Close,1", "000001.XSHE,99991231,Close,1", 2, 0, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "long.csv", std::string(HEADER) + c.first + "\n" + c.second + "\n");
    const ImportReport report = import_with_skip(dir / "f.db", dir / "long.csv");
    EXPECT_EQ(report.new_rows, c.new_rows);
    EXPECT_EQ(report.repeated_rows, c.repeated_rows);
    EXPECT_EQ(report.problem_count, c.problems);
    EXPECT_EQ(number(dir / "f.db", "SELECT count(*) FROM factor_values"), static_cast<double>(c.new_rows));
  }
}

TEST(NewDatabaseImport, RepeatsAcrossFilesAndAgainstMembershipRowsMadeAtTheEnd) {
  TempDir dir;
  write_file(dir / "close.csv", std::string(HEADER) + "000001.XSHE,20240102,Close,1\n000001.XSHE,20240103,Close,1\n");
  write_file(dir / "flags.csv", std::string(HEADER) +
                                    "000001.XSHE,20240103,rq_index_components_new_000300.XSHG,1\n"
                                    "000001.XSHE,20240102,Close,1\n");  // repeats close.csv line 2
  write_file(dir / "members.csv", "order_book_id,index,start,end\n000001.XSHE,000300.XSHG,20240102,\n");
  const ImportReport report = import_with_skip(dir / "f.db", dir / "close.csv", dir / "flags.csv", dir / "members.csv");
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(report.new_rows, 4u);       // two closes, the flag of 01-03 and the membership interval
  EXPECT_EQ(report.repeated_rows, 1u);  // the close of flags.csv; the interval is kept beside the daily flag
  EXPECT_EQ(report.factor_rows.at("rq_index_components_new_000300.XSHG"), 2u);
  EXPECT_EQ(number(dir / "f.db", "SELECT count(*) FROM factor_values"), 3);
  EXPECT_EQ(number(dir / "f.db", "SELECT count(*) FROM member_intervals"), 1);
}

TEST(NewDatabaseImport, AFileThatCannotBeReadWhileRowsWaitLeavesNoFileBehind) {
  TempDir dir;
  write_file(dir / "long.csv", std::string(HEADER) + distinct_rows(20000));
  testing::expect_error<VelmoraError>(
      [&] { import_files(dir / "f.db", {dir / "long.csv", dir / "missing.csv"}, {}); },
      "cannot read " + (dir / "missing.csv").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "f.db"));
  EXPECT_FALSE(fs::exists(dir / "f.db.partial"));
}

// A file size limit for this process while it lives; past it a write fails (EFBIG) instead of ending the
// process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before_); }

 private:
  rlimit before_{};
};

struct RefusedWrite {
  const char* name;
  int rows;
  rlim_t limit;
  const char* message;  // after "factor database <path>: "
};

TEST(NewDatabaseImport, AWriteTheDiskRefusesIsTheImportsErrorAndLeavesNoFile) {
  const RefusedWrite cases[] = {
      // More rows than SQLite's page cache holds: written out by the writer's thread while the file is read.
      {"on the writer's thread", 100000, 256 * 1024, "insert into factor_values: disk I/O error"},
      // Rows that fit the page cache: written out at the commit.
      {"at the commit", 20000, 256 * 1024, "COMMIT: disk I/O error"},
  };
  for (const RefusedWrite& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "long.csv", std::string(HEADER) + distinct_rows(c.rows));
    {
      FileSizeLimit limit(c.limit);
      testing::expect_error<VelmoraError>([&] { import_files(dir / "f.db", {dir / "long.csv"}, {}); },
                                          "factor database " + (dir / "f.db").string() + ": " + c.message);
    }
    EXPECT_FALSE(fs::exists(dir / "f.db"));
    EXPECT_FALSE(fs::exists(dir / "f.db.partial"));
  }
}

}  // namespace
}  // namespace velmora::backtest
