/*
 * Builds prepared data end to end from a SQLite factor database written by the fixture, and checks
 * the payloads cell by cell against the rows that went in. The fixture holds three instruments
 * over fifteen consecutive days, with one suspended cell and one day where the buy price sits at
 * the limit-up. Each test installs a SqliteFactorService through ScopedFactorService before it
 * builds. It then compares full against incremental builds, the permission matrices under three
 * layouts of the suspension flags, a one-day range against a longer one, and index reads against
 * table scans at one and three threads.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "support/matrix_builders.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "velmora/backtest/builder.h"
#include "velmora/backtest/store_helpers.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/sample_database.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora::backtest {
namespace {

using testing::FactorRow;

// Three instruments over three weeks of a real SQLite factor database, built end to end.
class SqliteBuildTest : public ::testing::Test {
 protected:
  // Day d is 2024-01-(d+2), padded to two digits below ten: d = 7 gives 2024-01-09 and d = 8 gives
  // 2024-01-10, so matrix row d is fixture day d.
  SqliteBuildTest() {
    std::vector<FactorRow> rows;
    const std::vector<std::string> ids = {"000001.XSHE", "600000.XSHG", "300750.XSHE"};
    for (int d = 0; d < 15; ++d) {
      std::string date = "2024-01-" + std::string(d + 2 < 10 ? "0" : "") + std::to_string(d + 2);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        // Closes differ by instrument and rise by one a day: instrument 0 on day 0 closes at 10,
        // instrument 2 on day 5 would close at 35.
        double close = 10.0 * static_cast<double>(i + 1) + d;
        auto add = [&](const std::string& factor, double value) { rows.push_back({factor, ids[i], date, value}); };
        // Only 300750.XSHE on 2024-01-07 gets a flag, and that cell gets no price rows at all; its
        // industry and component rows are still written below.
        if (i == 2 && d == 5) {
          add("rq_is_suspended", 1.0);  // suspended: no prices that day
        } else {
          add("Close", close);
          add("Open", close - 0.5);
          add("limit_up", close + 1.0);
          add("limit_down", close - 1.0);
          // On day 3 the buy-side price equals limit_up (close + 1) for every instrument, which is
          // what refuses buying on that day.
          add("tick_vwap_price_935_1005", d == 3 ? close + 1.0 : close);  // at the limit-up on day 3
          add("tick_vwap_price_925_1000", close);
        }
        add("rq_industry_exposure_new", static_cast<double>(i + 1));
        // Only the first instrument is a member (1); the others get 0, which the component mask
        // shows as NaN.
        for (const auto& component : COMPONENT_FACTOR_NAMES) add(component, i == 0 ? 1.0 : 0.0);
      }
    }
    // The dividend value is given as text, and its date 2024-01-10 is day 8, the row checked
    // further down.
    rows.push_back({"rq_get_dividend", std::string("600000.XSHG"), std::string("2024-01-10"), std::string("2.5")});
    testing::IndexDailyRows index;
    // The index table has no return column, so each benchmark return must come from consecutive
    // closes: 100, 101, 102 over three days.
    index.columns = {"order_book_id", "date", "close"};  // returns are computed from the closes
    for (const auto& [name, code] : BENCHMARK_INDEX_CODES)
      for (int d = 0; d < 3; ++d)
        index.rows.push_back({code, "2024-01-0" + std::to_string(d + 2), 100.0 + d});
    testing::write_factor_database(dir_ / "factors.db", rows, index);
  }

  // Holds factors.db and, in the layout test, its per-layout copies; each test gets a fresh
  // directory.
  testing::TempDir dir_;
};

TEST_F(SqliteBuildTest, FullAndIncrementalBuildsGiveTheSameMatrices) {
  // The builds below read through the service installed here.
  ScopedFactorService installed(std::make_shared<SqliteFactorService>(dir_ / "factors.db"));
  GroupPreparedDataBuilder builder("2024-01-01", "2024-01-31");
  Payload full = builder.build();
  // The incremental build runs on the same builder after the full one and must reach the same
  // matrices.
  Payload incremental = builder.build_incremental();
  ASSERT_EQ(full.data.keys(), incremental.data.keys());
  for (const auto& key : full.data.keys()) {
    // The benchmark entry is a dictionary of date series rather than a matrix, so `identical` does
    // not apply to it.
    if (key == "benchmark_dict") continue;
    EXPECT_TRUE(identical(full.data.matrix(key), incremental.data.matrix(key))) << key;
  }

  const WideMatrix& close = full.data.matrix("close_price");
  EXPECT_EQ(close.rows(), 15u);
  // Columns are keyed without the exchange suffix and sorted, so fixture instrument 2 (300750) is
  // column 1 and instrument 1 (600000) is column 2.
  EXPECT_EQ(close.column_labels().names(), (std::vector<std::string>{"000001", "300750", "600000"}));
  // Cell (5, 1) is 300750 on its suspended day, which has no close.
  EXPECT_TRUE(std::isnan(close.value(5, 1)));
  EXPECT_EQ(full.data.matrix("prev_close").value(1, 0), close.value(0, 0));
  // Row 8, column 2 is 600000 on 2024-01-10: the stored 2.5 becomes 2.5 / 10 × 0.9 = 0.225.
  EXPECT_EQ(full.data.matrix("rq_get_dividend").value(8, 2), 2.5 / 10.0 * 0.9);
  // Day 3: the buy price sits at the limit-up, so buying is refused; the suspended cell trades neither way.
  EXPECT_EQ(full.data.matrix("can_buy_stock").value(3, 0), 0.0);
  // Day 4 has the buy price back below the limit, so buying is allowed again.
  EXPECT_EQ(full.data.matrix("can_buy_stock").value(4, 0), 1.0);
  EXPECT_EQ(full.data.matrix("cant_sell_stock").value(5, 1), 1.0);
  EXPECT_EQ(full.data.matrix("can_buy_stock").value(5, 1), 0.0);

  // Row 0 of the first component mask keeps 1 for 000001 and turns the 0 of the other two
  // instruments into NaN.
  const WideMatrix& mask = full.data.matrix(component_dataset_key(COMPONENT_FACTOR_NAMES[0]));
  EXPECT_CELLS(mask.slice_rows(0, 1), ({{1.0, NaN, NaN}}));
  const DateSeries& benchmark = full.data.benchmark_dict()->at("000300");
  // The first index day has no earlier close and so no return; dates come back as YYYYMMDD.
  EXPECT_EQ(benchmark.dates().names(), (std::vector<std::string>{"20240103", "20240104"}));
  // The first return is 101 / 100 − 1 = 0.01.
  EXPECT_DOUBLE_EQ(benchmark.values()[0], 101.0 / 100.0 - 1.0);
}


// The permissions cell for cell against the rule, whether the suspension flags are given only on suspended
// days, on every day (0 when trading) or not at all: buying is refused at the limit-up (day 3) and while
// suspended (300750 on day 5, which has no prices either); selling only while suspended.
TEST_F(SqliteBuildTest, PermissionsFollowTheRuleWhateverTheFlagsLayout) {
  // An empty `sql` leaves the fixture's sparse flags as written; otherwise the statement rewrites
  // a copy of the database.
  struct Layout {
    const char* name;
    std::string sql;
  } layouts[] = {
      {"sparse", ""},
      {"dense", "INSERT INTO factor_values SELECT 'rq_is_suspended', order_book_id, date, 0 FROM factor_values "
                "WHERE factor = 'Close'"},
      {"absent", "DELETE FROM factor_values WHERE factor = 'rq_is_suspended'"},
  };
  for (const auto& layout : layouts) {
    // Each layout works on its own copy, so the fixture's factors.db stays as written for the next
    // layout.
    const std::filesystem::path db = dir_ / (std::string(layout.name) + ".db");
    std::filesystem::copy_file(dir_ / "factors.db", db);
    if (!layout.sql.empty()) testing::execute_sql(db, layout.sql);
    ScopedFactorService installed(std::make_shared<SqliteFactorService>(db));
    GroupPreparedDataBuilder builder("2024-01-01", "2024-01-31");
    for (bool incremental : {false, true}) {
      SCOPED_TRACE(std::string(layout.name) + (incremental ? ", incremental" : ", full"));
      Payload built = incremental ? builder.build_incremental() : builder.build();
      const WideMatrix& can_buy = built.data.matrix("can_buy_stock");
      const WideMatrix& cant_sell = built.data.matrix("cant_sell_stock");
      ASSERT_EQ(can_buy.rows(), 15u);
      ASSERT_EQ(can_buy.column_labels().names(), (std::vector<std::string>{"000001", "300750", "600000"}));
      // The two permission matrices must share dates and instruments, so indexing both by (d, i)
      // compares the same cell.
      ASSERT_TRUE(cant_sell.row_labels() == can_buy.row_labels() && cant_sell.column_labels() == can_buy.column_labels());
      for (std::size_t d = 0; d < 15; ++d)
        for (std::size_t i = 0; i < 3; ++i) {
          // Column 1 is 300750, suspended only on day 5.
          const bool suspended = i == 1 && d == 5;
          // Day 3 refuses buying in every column because each buy price sits at its limit-up that
          // day.
          EXPECT_EQ(can_buy.value(d, i), !suspended && d != 3 ? 1.0 : 0.0) << "day " << d << ", column " << i;
          EXPECT_EQ(cant_sell.value(d, i), suspended ? 1.0 : 0.0) << "day " << d << ", column " << i;
        }
      EXPECT_EQ(built.meta[PERMISSION_RULE_KEY], PERMISSION_RULE);
    }
  }
}

// A range of one day (start equal to end) builds that day alone, in both ways: its raw cells as the longer
// build has them, nothing taken from the days around it, and empty benchmark series (a return needs the
// close of the day before).
TEST_F(SqliteBuildTest, OneDayRangeBuildsThatDayAlone) {
  ScopedFactorService installed(std::make_shared<SqliteFactorService>(dir_ / "factors.db"));
  // The whole month is built once to give the reference cells for 2024-01-04.
  const WideMatrix whole_close = GroupPreparedDataBuilder("2024-01-01", "2024-01-31").build().data.matrix("close_price");
  // The end date is given without dashes while the start has them, so both forms must name the
  // same day.
  GroupPreparedDataBuilder builder("2024-01-04", "20240104");
  for (bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    Payload day = incremental ? builder.build_incremental() : builder.build();
    for (const auto& key : day.data.keys()) {
      if (key == "benchmark_dict") continue;
      EXPECT_EQ(day.data.matrix(key).row_labels().names(), std::vector<std::string>{"20240104"}) << key;
    }
    // Rows 2 to 3 of the month build are 2024-01-04 alone (day 2).
    EXPECT_TRUE(identical(day.data.matrix("close_price"), whole_close.slice_rows(2, 3)));
    const WideMatrix& prev_close = day.data.matrix("prev_close");
    // The previous close must stay NaN even though 2024-01-03 is in the database, because the
    // range holds only one day.
    for (std::size_t c = 0; c < prev_close.cols(); ++c) EXPECT_TRUE(std::isnan(prev_close.value(0, c)));
    const BenchmarkDict& benchmarks = *day.data.benchmark_dict();
    // Every benchmark name is still present in the one-day build, each with an empty series.
    ASSERT_EQ(benchmarks.keys(), BENCHMARK_INDEX_CODES.keys());
    for (const auto& name : benchmarks.keys()) EXPECT_TRUE(benchmarks.at(name).empty()) << name;
  }
}

// Every matrix of two payloads identical, the benchmark series aside.
void expect_same_payload(const Payload& a, const Payload& b, const std::string& context) {
  // Both payloads must hold the same keys in the same order before their matrices are compared one
  // by one.
  ASSERT_EQ(a.data.keys(), b.data.keys()) << context;
  for (const auto& key : a.data.keys()) {
    if (key == "benchmark_dict") continue;
    EXPECT_TRUE(identical(a.data.matrix(key), b.data.matrix(key))) << context << " " << key;
  }
}

TEST(SqliteBuildReadPaths, BuildsReadingByPassesGiveThePayloadsOfIndexReads) {
  testing::TempDir dir;
  SampleOptions options;
  // Forty instruments over thirty days, laid out by date, give the SQL reads enough rows to split
  // across threads.
  options.instruments = 40;
  options.days = 30;
  options.start = "20240102";
  options.layout = RowLayout::by_date;
  write_sample_database(dir / "factors.db", options);
  // Later duplicates with other values, stored after everything else, and a few gaps.
  testing::execute_sql(dir / "factors.db",
                       "INSERT INTO factor_values SELECT factor, order_book_id, date, value * 1.5 FROM factor_values "
                       "WHERE rowid % 37 = 1; UPDATE factor_values SET value = NULL WHERE rowid % 101 = 7");

  // Both read paths run at one thread and at three, and the index build is the reference each
  // time.
  for (std::size_t threads : {1u, 3u}) {
    const std::string at = "threads " + std::to_string(threads);
    Payload index_full, index_incremental, scan_full, scan_incremental;
    {
      // TableScan::never makes the service read through the index; the block ends the installation
      // before the scan service is installed.
      ScopedFactorService installed(std::make_shared<SqliteFactorService>(dir / "factors.db", threads, TableScan::never));
      GroupPreparedDataBuilder builder("2024-01-01", "2024-02-29");
      index_full = builder.build();
      index_incremental = builder.build_incremental();
    }
    {
      // TableScan::always reads the same database by scanning the table.
      ScopedFactorService installed(std::make_shared<SqliteFactorService>(dir / "factors.db", threads, TableScan::always));
      GroupPreparedDataBuilder builder("2024-01-01", "2024-02-29");
      scan_full = builder.build();
      scan_incremental = builder.build_incremental();
    }
    // Thirty dates confirm that the build saw the whole sample, so the comparisons below are not
    // between two empty payloads.
    ASSERT_EQ(index_full.data.matrix("close_price").rows(), 30u) << at;
    expect_same_payload(scan_full, index_full, at + " build");
    expect_same_payload(scan_incremental, index_incremental, at + " incremental build");
  }
}

}  // namespace
}  // namespace velmora::backtest
