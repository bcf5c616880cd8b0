// The plain value of each store workflow's result, the one form the tool's --json prints and Python returns:
// its keys in order, its values, and the boundaries (empty lists, no warnings, no check, each outcome).

#include "velmora/backtest/result_values.h"

#include <string>

#include <gtest/gtest.h>

namespace velmora::backtest {
namespace {

// A single warning shared by the sample build; the dump prints its three fields under kind,
// subject and message, in that order.
const DataWarning NO_ROWS{"no_rows", "dividend", "the factor dividend answered no row"};

// Gives every field of a build its own value, so each key of the expected dump can be told apart.
// Two components but only one kept still dumps dropped_components as [], so the dropped list is
// not worked out as components minus kept.
StoreBuild sample_build() {
  StoreBuild built;
  built.store = "/data/store";
  built.start_date = "20240102";
  built.end_date = "20240105";
  built.datasets = 17;
  built.benchmark_series = 3;
  built.dates = 4;
  built.instruments = 2;
  built.components = {"a", "b"};
  built.kept = {"b"};
  built.warnings = {NO_ROWS};
  // The two timings are printed as build and write, with a total added: 1.5 + 0.25 = 1.75.
  built.timings = {1.5, 0.25};
  return built;
}

TEST(ResultValueTest, BuildNamesEveryCountListAndStageWithTheirTotal) {
  // The adjacent raw literals join into one compact JSON text with no spaces, so dump() must give
  // no indentation and must keep the keys in this order.
  EXPECT_EQ(result_value(sample_build()).dump(),
            R"({"store":"/data/store","start_date":"20240102","end_date":"20240105","datasets":17,)"
            R"("benchmark_series":3,"dates":4,"instruments":2,"components":["a","b"],"kept_components":["b"],)"
            R"("dropped_components":[],"warnings":[{"kind":"no_rows","subject":"dividend",)"
            R"("message":"the factor dividend answered no row"}],"seconds":{"build":1.5,"write":0.25,"total":1.75}})");
}

TEST(ResultValueTest, AnEmptyBuildListsNothingAsEmptyListsNotNull) {
  // A default build still dumps store as an empty string, each list as an empty array rather than
  // null, and a total of 0.0.
  const Value value = result_value(StoreBuild{});
  EXPECT_EQ(value["store"], "");
  for (const char* key : {"components", "kept_components", "dropped_components", "warnings"})
    EXPECT_EQ(value[key], Value::array()) << key;
  EXPECT_EQ(value["seconds"]["total"], 0.0);
}

TEST(ResultValueTest, UpdateNamesItsOutcomeDatesAndStagesWithoutACheckAsNull) {
  StoreUpdate update;
  update.outcome = StoreUpdate::Outcome::rebuilt;
  update.start_date = "20240102";
  update.old_end_date = "20240105";
  update.end_date = "20240108";
  update.data_end_date = "20240105";
  update.reread_from = "20240102";
  update.reread_reason = "re-read from 20240102: 1 factor changed on 1 stored day since the last update";
  update.rebuild_reason = "the store has no update basis";
  update.added_dates = {"20240108"};
  update.files_copied = 3;
  update.permissions_rederived = true;
  // These are printed as read_store, read_source, derive and write, in that order, with total 0.5
  // + 1 + 2 + 0.25 = 3.75; the integers 1 and 2 come out as 1.0 and 2.0. record_note and
  // recomputed_from are never set and dump as empty strings, and the unset check dumps as null.
  update.timings = {0.5, 1, 2, 0.25};
  EXPECT_EQ(result_value(update).dump(),
            R"({"outcome":"rebuilt","start_date":"20240102","old_end_date":"20240105","end_date":"20240108",)"
            R"("data_end_date":"20240105","reread_from":"20240102",)"
            R"("reread_reason":"re-read from 20240102: 1 factor changed on 1 stored day since the last update",)"
            R"("record_note":"","rebuild_reason":"the store has no update basis",)"
            R"("added_dates":["20240108"],"added_instruments":[],"recomputed_from":"","files_copied":3,)"
            R"("permissions_rederived":true,"warnings":[],"check":null,)"
            R"("seconds":{"read_store":0.5,"read_source":1.0,"derive":2.0,"write":0.25,"total":3.75}})");
}

TEST(ResultValueTest, UpdateOutcomesAndAWrittenCheckAsTheCheckValue) {
  StoreUpdate update;
  // A default StoreUpdate reports the outcome unchanged.
  EXPECT_EQ(result_value(update)["outcome"], "unchanged");
  update.outcome = StoreUpdate::Outcome::extended;
  EXPECT_EQ(result_value(update)["outcome"], "extended");

  StoreCheck check;
  check.summary.errors = 1;
  check.findings.push_back({"positive_price", CheckSeverity::error, "20240103", "000001", "close_price",
                            {{"close", -1.0}}, "", "a close at or below zero"});
  update.check = check;
  // Once a check is set, the value under "check" equals check_to_value of that same check.
  EXPECT_EQ(result_value(update)["check"], check_to_value(check));
}

TEST(ResultValueTest, SupplementListsAddedAndPresentNamesInTheirOrder) {
  StoreSupplement supplement;
  supplement.store = "store";
  // Given b before a, the value keeps that order rather than sorting the names.
  supplement.added = {"b", "a"};
  EXPECT_EQ(result_value(supplement).dump(),
            R"({"store":"store","added":["b","a"],"already_present":[],"warnings":[]})");
}

}  // namespace
}  // namespace velmora::backtest
