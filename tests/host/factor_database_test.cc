// A factor database written in one transaction: a new one appears at its path only at the commit, anything
// short of a commit leaves the path as it was (no database, the database before, no partial file), readers
// see the committed rows meanwhile, and the change record is kept by the writer in bulk or by the triggers.

#include "velmora/factor_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/expect_error.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/errors.h"

namespace velmora::factor_database {
namespace {

namespace fs = std::filesystem;
using testing::query_texts;
using testing::TempDir;

std::string describe(const std::string& what, const char* sqlite_error) {
  return "test " + what + ": " + (sqlite_error ? sqlite_error : "no connection");
}

fs::path partial(const fs::path& path) { return fs::path(path.string() + ".partial"); }

TEST(FactorDatabaseWriter, ANewDatabaseAppearsAtItsPathOnlyAtTheCommit) {
  TempDir dir;
  const fs::path path = dir / "f.db";
  {
    Writer writer(path, Creation::when_missing, describe, "open");
    EXPECT_TRUE(writer.created());
    writer.execute("INSERT INTO factor_values VALUES ('Close', 'A', '2024-01-02', 1)");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(partial(path)));
    writer.record_every_row();
    writer.commit("close");
  }
  EXPECT_FALSE(fs::exists(partial(path)));
  EXPECT_EQ(query_texts(path, "SELECT factor || '|' || order_book_id FROM factor_values"), std::vector<std::string>{"Close|A"});
  // Every row recorded, and the triggers on for the next writer.
  testing::execute_sql(path, "INSERT INTO factor_values VALUES ('Open', 'A', '2024-01-03', 1)");
  EXPECT_EQ(query_texts(path, "SELECT kind || '|' || code || '|' || date FROM factor_changes ORDER BY change"),
            (std::vector<std::string>{"factor|Close|2024-01-02", "factor|Open|2024-01-03"}));
}

TEST(FactorDatabaseWriter, WithoutACommitThePathHoldsWhatItHeldBefore) {
  struct Case {
    const char* name;
    bool existing;
    Creation creation;
    bool explicit_roll_back;
  };
  const Case cases[] = {{"new, destroyed", false, Creation::when_missing, false},
                        {"new, rolled back", false, Creation::when_missing, true},
                        {"existing, destroyed", true, Creation::when_missing, false},
                        {"existing, rolled back", true, Creation::when_missing, true},
                        {"existing replaced, destroyed", true, Creation::always, false}};
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path path = dir / "f.db";
    if (c.existing) {
      Writer first(path, Creation::when_missing, describe, "open");
      first.execute("INSERT INTO factor_values VALUES ('Close', 'A', '2024-01-02', 1)");
      first.record_every_row();
      first.commit("close");
    }
    {
      Writer writer(path, c.creation, describe, "open");
      EXPECT_EQ(writer.created(), !c.existing || c.creation == Creation::always) << c.name;
      writer.execute("INSERT INTO factor_values VALUES ('Close', 'B', '2024-01-02', 2)");
      writer.factor_rows_recorded_by_writer();
      if (c.existing) {
        // Readers go on reading the committed rows.
        EXPECT_EQ(query_texts(path, "SELECT order_book_id FROM factor_values"), std::vector<std::string>{"A"}) << c.name;
      }
      if (c.explicit_roll_back) writer.roll_back();
    }
    EXPECT_FALSE(fs::exists(partial(path))) << c.name;
    EXPECT_EQ(fs::exists(path), c.existing) << c.name;
    if (c.existing) {
      EXPECT_EQ(query_texts(path, "SELECT order_book_id FROM factor_values"), std::vector<std::string>{"A"}) << c.name;
      EXPECT_EQ(query_texts(path, "SELECT group_concat(name) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'factor%'"),
                std::vector<std::string>{"factor_values_inserted,factor_values_deleted,factor_values_updated"})
          << c.name;
    }
  }
}

// The writer records the pairs it names, in their order, and nothing per row while its triggers are off.
TEST(FactorDatabaseWriter, PairsRecordedByTheWriterReplaceTheRowTriggers) {
  TempDir dir;
  const fs::path path = dir / "f.db";
  {
    Writer writer(path, Creation::when_missing, describe, "open");
    writer.record_every_row();
    writer.commit("close");
  }
  Writer writer(path, Creation::when_missing, describe, "open");
  EXPECT_FALSE(writer.created());
  writer.factor_rows_recorded_by_writer();
  writer.execute("INSERT INTO factor_values VALUES ('Close', 'A', '2024-01-02', 1), ('Close', 'B', '2024-01-02', 1)");
  writer.record_factor_pairs({{"Open", "2024-01-03"}, {"Close", "2024-01-02"}});
  writer.execute("INSERT INTO index_daily VALUES ('000300.XSHG', '2024-01-02', 1, 0)");
  writer.commit("close");
  EXPECT_EQ(query_texts(path, "SELECT kind || '|' || code || '|' || date FROM factor_changes ORDER BY change"),
            (std::vector<std::string>{"factor|Open|2024-01-03", "factor|Close|2024-01-02",
                                      "index|000300.XSHG|2024-01-02"}));
}

TEST(FactorDatabaseWriter, FailuresAreDescribedByTheOwnerAndLeaveNothing) {
  TempDir dir;
  testing::expect_error<VelmoraError>(
      [&] { Writer writer(dir / "missing" / "f.db", Creation::when_missing, describe, "open it"); },
      "test open it: unable to open database file");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  const fs::path path = dir / "f.db";
  testing::expect_error<VelmoraError>(
      [&] {
        Writer writer(path, Creation::when_missing, describe, "open");
        writer.execute("SELECT x FROM nowhere");
      },
      "test SELECT x FROM nowhere: no such table: nowhere");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(partial(path)));
  // A file that is no SQLite database is left as it is.
  testing::write_file(path, "not a database, and long enough to have a header of its own to be read as one....");
  testing::expect_error<VelmoraError>([&] { Writer writer(path, Creation::when_missing, describe, "open"); },
                                      "test BEGIN IMMEDIATE: file is not a database");
  EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace velmora::factor_database
