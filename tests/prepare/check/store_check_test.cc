// The store check on a real store: the clean market passes without a finding; each planted fault is found
// by its rule, at its date and instrument, and by no other rule as an error.

#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "prepare/check/market_store.h"
#include "support/temp_dir.h"
#include "velmora/backtest/store_check.h"
#include "velmora/errors.h"

namespace velmora::testing {
namespace {

using backtest::CheckFinding;
using backtest::CheckSeverity;
using backtest::StoreCheck;
using Place = std::pair<std::string, std::string>;  // date, instrument

std::string day(std::size_t d) { return market_dates()[d]; }
std::string share(std::size_t s) { return market_shares()[s]; }

StoreCheck check_market(const MarketPlan& plan, const std::optional<std::string>& since = std::nullopt) {
  TempDir dir;
  write_market_store(dir.path() / "store", plan);
  return backtest::check_store(dir.path() / "store", since);
}

std::set<Place> places_of(const StoreCheck& check, const std::string& rule) {
  std::set<Place> places;
  for (const auto& finding : check.findings)
    if (finding.rule == rule) places.insert({finding.date, finding.instrument});
  return places;
}

const CheckFinding& only_finding(const StoreCheck& check, const std::string& rule) {
  static const CheckFinding none;
  for (const auto& finding : check.findings)
    if (finding.rule == rule) return finding;
  ADD_FAILURE() << "no finding of " << rule;
  return none;
}

double value_of(const CheckFinding& finding, const std::string& name) {
  for (const auto& [key, value] : finding.values)
    if (key == name) return value;
  ADD_FAILURE() << finding.rule << " has no value " << name;
  return 0;
}

TEST(StoreCheck, CleanMarketHasNoFinding) {
  const StoreCheck check = check_market({});
  for (const auto& finding : check.findings)
    ADD_FAILURE() << finding.rule << " " << finding.date << " " << finding.instrument;
  EXPECT_FALSE(check.has_errors());
  EXPECT_EQ(check.summary.dates, MARKET_DAYS);
  EXPECT_EQ(check.summary.instruments, MARKET_SHARES);
  EXPECT_EQ(check.summary.first_date, day(0));
  EXPECT_EQ(check.summary.last_date, day(MARKET_DAYS - 1));
  EXPECT_TRUE(check.summary.notes.empty());
}

struct FaultCase {
  const char* name;
  MarketPlan plan;
  const char* rule;
  CheckSeverity severity;
  std::set<Place> places;
};

MarketPlan editing(std::function<void(MarketCells&)> edit) {
  MarketPlan plan;
  plan.edit = std::move(edit);
  return plan;
}

std::vector<FaultCase> fault_cases() {
  const std::size_t last = MARKET_DAYS - 1;
  const auto at = MarketCells::at;
  std::vector<FaultCase> cases;
  cases.push_back({"close 100 times too large", editing([=](MarketCells& m) { m.close[at(15, 2)] *= 100; }), "scale",
                   CheckSeverity::error, {{day(15), share(2)}}});
  cases.push_back({"open in cents", editing([=](MarketCells& m) { m.open[at(16, 1)] /= 100; }), "scale",
                   CheckSeverity::error, {{day(16), share(1)}}});
  cases.push_back({"buy in cents", editing([=](MarketCells& m) { m.buy[at(16, 1)] /= 100; }), "scale",
                   CheckSeverity::error, {{day(16), share(1)}}});
  MarketPlan stale;
  stale.move = [](std::size_t d, std::size_t s, double move) { return s == 1 && d >= 20 && d < 35 ? 0.0 : move; };
  cases.push_back({"15 equal closes", stale, "stale_close", CheckSeverity::error, {{day(19), share(1)}}});
  MarketPlan nine_equal;  // one close short of a stale run: the clean move of day 19 is not 0 for share 1
  nine_equal.move = [](std::size_t d, std::size_t s, double move) { return s == 1 && d >= 20 && d < 28 ? 0.0 : move; };
  cases.push_back({"9 equal closes", nine_equal, "stale_close", CheckSeverity::error, {}});
  MarketPlan ten_equal;
  ten_equal.move = [](std::size_t d, std::size_t s, double move) { return s == 1 && d >= 20 && d < 29 ? 0.0 : move; };
  cases.push_back({"10 equal closes", ten_equal, "stale_close", CheckSeverity::error, {{day(19), share(1)}}});
  // A run still going on the last day is reported when the pass ends.
  MarketPlan ten_to_the_end;  // the clean moves of days 30 and 31 are not 0 for share 1
  ten_to_the_end.move = [](std::size_t d, std::size_t s, double move) { return s == 1 && d >= 31 ? 0.0 : move; };
  cases.push_back({"10 equal closes to the last day", ten_to_the_end, "stale_close", CheckSeverity::error,
                   {{day(30), share(1)}}});
  MarketPlan nine_to_the_end;
  nine_to_the_end.move = [](std::size_t d, std::size_t s, double move) { return s == 1 && d >= 32 ? 0.0 : move; };
  cases.push_back({"9 equal closes to the last day", nine_to_the_end, "stale_close", CheckSeverity::error, {}});
  MarketPlan short_day;
  short_day.absent = [](std::size_t d, std::size_t s) { return d == 30 && s < 6; };
  cases.push_back({"a day with six of eight shares missing", short_day, "coverage", CheckSeverity::error,
                   {{day(30), ""}}});
  cases.push_back({"close above limit-up", editing([=](MarketCells& m) {
                     m.close[at(last, 6)] = m.limit_up[at(last, 6)] + 0.05;
                   }),
                   "outside_limits", CheckSeverity::error, {{day(last), share(6)}}});
  cases.push_back({"close one tick above limit-up", editing([=](MarketCells& m) {
                     m.close[at(last, 6)] = m.limit_up[at(last, 6)] + 0.01;
                   }),
                   "outside_limits", CheckSeverity::error, {}});
  cases.push_back({"buy two ticks above limit-up", editing([=](MarketCells& m) {
                     m.buy[at(last, 6)] = m.limit_up[at(last, 6)] + 0.02;
                   }),
                   "outside_limits", CheckSeverity::error, {{day(last), share(6)}}});
  cases.push_back({"open one tick below limit-down", editing([=](MarketCells& m) {
                     m.open[at(7, 0)] = m.limit_down[at(7, 0)] - 0.01;
                   }),
                   "outside_limits", CheckSeverity::error, {}});
  cases.push_back({"sell below limit-down", editing([=](MarketCells& m) {
                     m.sell[at(7, 0)] = m.limit_down[at(7, 0)] - 0.02;
                   }),
                   "outside_limits", CheckSeverity::error, {{day(7), share(0)}}});
  cases.push_back({"negative open", editing([=](MarketCells& m) { m.open[at(9, 3)] = -1; }), "price_invalid",
                   CheckSeverity::error, {{day(9), share(3)}}});
  // Without limit prices that day, nothing but the price's own validity flags these.
  auto without_limits = [=](std::size_t d, std::size_t s, std::vector<double> MarketCells::*prices, double value) {
    return editing([=](MarketCells& m) {
      m.limit_up[at(d, s)] = m.limit_down[at(d, s)] = NAN;
      (m.*prices)[at(d, s)] = value;
    });
  };
  cases.push_back({"zero sell without limits", without_limits(9, 3, &MarketCells::sell, 0), "price_invalid",
                   CheckSeverity::error, {{day(9), share(3)}}});
  cases.push_back({"infinite buy without limits", without_limits(9, 3, &MarketCells::buy, INFINITY),
                   "price_invalid", CheckSeverity::error, {{day(9), share(3)}}});
  cases.push_back({"negative open without limits", without_limits(9, 3, &MarketCells::open, -1), "price_invalid",
                   CheckSeverity::error, {{day(9), share(3)}}});
  cases.push_back({"zero close without limits", without_limits(9, 3, &MarketCells::close, 0), "price_invalid",
                   CheckSeverity::error, {{day(9), share(3)}}});
  cases.push_back({"negative limit-down", editing([=](MarketCells& m) { m.limit_down[at(9, 3)] = -1; }),
                   "price_invalid", CheckSeverity::error, {{day(9), share(3)}}});
  cases.push_back({"infinite limit", editing([=](MarketCells& m) { m.limit_up[at(9, 3)] = INFINITY; }),
                   "price_invalid", CheckSeverity::error, {{day(9), share(3)}}});
  cases.push_back({"limits swapped", editing([=](MarketCells& m) {
                     std::swap(m.limit_up[at(12, 2)], m.limit_down[at(12, 2)]);
                   }),
                   "limits_inverted", CheckSeverity::error, {{day(12), share(2)}}});
  // Every band of the market fits: risk-warned shares, ChiNext and STAR, the Beijing exchange.
  for (const auto& [name, width] : {std::pair{"limits 5 % wide", 0.05}, {"limits 20 % wide", 0.20},
                                    {"limits 30 % wide", 0.30}}) {
    cases.push_back({name, editing([=](MarketCells& m) {
                       const double previous = m.close[at(13, 7)];
                       m.limit_up[at(14, 7)] = round_cents(previous * (1.0 + width));
                       m.limit_down[at(14, 7)] = round_cents(previous * (1.0 - width));
                     }),
                     "band_width", CheckSeverity::error, {}});
  }
  cases.push_back({"limits 15 % wide", editing([=](MarketCells& m) {
                     const double previous = m.close[at(13, 7)];
                     m.limit_up[at(14, 7)] = round_cents(previous * 1.15);
                     m.limit_down[at(14, 7)] = round_cents(previous * 0.85);
                   }),
                   "band_width", CheckSeverity::error, {{day(14), share(7)}}});
  cases.push_back({"a jump on a day without limit prices", editing([=](MarketCells& m) {
                     m.limit_up[at(last, 6)] = NAN;
                     m.limit_down[at(last, 6)] = NAN;
                     m.close[at(last, 6)] *= 1.4;
                   }),
                   "jump", CheckSeverity::error, {{day(last), share(6)}}});
  cases.push_back({"a split the close does not follow", editing([=](MarketCells& m) { m.split[at(15, 6)] = 15.0; }),
                   "event_without_move", CheckSeverity::warning, {{day(15), share(6)}}});
  cases.push_back({"a traded cell flagged suspended", editing([=](MarketCells& m) { m.suspended[at(5, 2)] = 1.0; }),
                   "suspended_with_price", CheckSeverity::warning, {{day(5), share(2)}}});
  cases.push_back({"an index losing four of six members for a day", editing([=](MarketCells& m) {
                     for (std::size_t s = 0; s < 4; ++s) m.members[at(25, s)] = NAN;
                   }),
                   "membership_count", CheckSeverity::error, {{day(25), ""}}});
  cases.push_back({"an index losing two of six members for a day (one member of slack)", editing([=](MarketCells& m) {
                     m.members[at(25, 0)] = NAN;
                     m.members[at(25, 1)] = NAN;
                   }),
                   "membership_count", CheckSeverity::error, {}});
  MarketPlan member_gap;
  member_gap.absent = [](std::size_t d, std::size_t s) { return d == 8 && s == 0; };
  cases.push_back({"a member without a close", member_gap, "member_without_price", CheckSeverity::warning,
                   {{day(8), share(0)}}});
  cases.push_back({"an empty benchmark", editing([](MarketCells& m) { m.benchmarks[1].clear(); }), "benchmark_empty",
                   CheckSeverity::error, {{"", ""}}});
  cases.push_back({"a benchmark return of 50 %", editing([](MarketCells& m) { m.benchmarks[0][17] = 0.5; }),
                   "benchmark_return", CheckSeverity::error, {{day(17), ""}}});
  cases.push_back({"a benchmark return of exactly 20 %", editing([](MarketCells& m) { m.benchmarks[0][17] = 0.2; }),
                   "benchmark_return", CheckSeverity::error, {}});
  cases.push_back({"no industry at all", editing([](MarketCells& m) { m.industry.assign(m.industry.size(), NAN); }),
                   "dataset_empty", CheckSeverity::error, {{"", ""}}});
  // The open feeds the forward return rank of the two days before it.
  cases.push_back({"no open on one day", editing([](MarketCells& m) {
                     for (std::size_t s = 0; s < MARKET_SHARES; ++s) m.open[MarketCells::at(12, s)] = NAN;
                   }),
                   "dataset_day_empty", CheckSeverity::error, {{day(10), ""}, {day(11), ""}, {day(12), ""}}});
  return cases;
}

TEST(StoreCheck, EachPlantedFaultIsFoundByItsRuleAlone) {
  for (const auto& c : fault_cases()) {
    SCOPED_TRACE(c.name);
    const StoreCheck check = check_market(c.plan);
    EXPECT_EQ(places_of(check, c.rule), c.places);
    for (const auto& finding : check.findings) {
      if (finding.rule == c.rule) EXPECT_EQ(finding.severity, c.severity);
      else EXPECT_NE(finding.severity, CheckSeverity::error) << finding.rule << " " << finding.date;
    }
    EXPECT_EQ(check.has_errors(), c.severity == CheckSeverity::error && !c.places.empty());
  }
}

TEST(StoreCheck, FindingsCarryTheirEvidence) {
  const StoreCheck scale = check_market(editing([](MarketCells& m) { m.close[MarketCells::at(15, 2)] *= 100; }));
  const CheckFinding& finding = only_finding(scale, "scale");
  EXPECT_EQ(finding.subject, "close_price");
  EXPECT_NEAR(value_of(finding, "ratio"), 100.0, 3.0);

  const std::size_t last = MARKET_DAYS - 1;
  const StoreCheck jump = check_market(editing([=](MarketCells& m) { m.close[MarketCells::at(last, 6)] *= 1.4; }));
  const CheckFinding& outside = only_finding(jump, "outside_limits");
  EXPECT_NEAR(value_of(outside, "move"), 0.4, 0.05);
  EXPECT_EQ(outside.event, "no split or dividend that day");

  const StoreCheck split = check_market(editing([](MarketCells& m) { m.split[MarketCells::at(15, 6)] = 15.0; }));
  EXPECT_EQ(only_finding(split, "event_without_move").event, "split 1.5 that day");
}

// Without limit prices in the store, a close is held to its board's band: 10 % on the main board, 20 % on
// ChiNext; a split explains the move it causes.
TEST(StoreCheck, JumpsAreJudgedByTheBoardWhenTheStoreKeepsNoLimits) {
  const std::size_t last = MARKET_DAYS - 1;
  struct Case {
    const char* name;
    double move;
    std::set<Place> places;
  } cases[] = {{"40 % up", 0.40, {{day(last), share(6)}}},
               {"15 % down", -0.15, {{day(last), share(6)}}},
               {"9 % up", 0.09, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarketPlan plan;
    plan.keep_basis = false;
    plan.move = [&](std::size_t d, std::size_t s, double move) { return d == last && s == 6 ? c.move : move; };
    const StoreCheck check = check_market(plan);
    EXPECT_EQ(places_of(check, "jump"), c.places);
    EXPECT_EQ(check.summary.notes.size(), 2u);  // no limits, no suspension flags
  }
  // The clean market's split (day 20, share 3) halves the price: no jump.
  MarketPlan clean;
  clean.keep_basis = false;
  EXPECT_TRUE(places_of(check_market(clean), "jump").empty());
}

// A share listed on day 30 trades without limits for its first five closes: a jump on its fifth close is no
// fault, one on its sixth is.
TEST(StoreCheck, ANewListingIsHeldToItsBandFromItsSixthClose) {
  for (const std::size_t jump_day : {std::size_t{34}, std::size_t{35}}) {
    SCOPED_TRACE(jump_day);
    MarketPlan plan;
    plan.keep_basis = false;
    plan.absent = [](std::size_t d, std::size_t s) { return s == 6 && d < 30; };
    plan.move = [=](std::size_t d, std::size_t s, double move) { return d == jump_day && s == 6 ? 0.4 : move; };
    const std::set<Place> expected = jump_day == 35 ? std::set<Place>{{day(35), share(6)}} : std::set<Place>{};
    EXPECT_EQ(places_of(check_market(plan), "jump"), expected);
  }
}

// Limits, events and flags kept over other instruments than the prices (in another order, one share missing)
// are read by label: each fault is found at its own place, and the share without limits is held to its band.
TEST(StoreCheck, TheBasisIsReadByLabelWhenItsInstrumentsDiffer) {
  const std::size_t last = MARKET_DAYS - 1;
  const auto at = MarketCells::at;
  struct Case {
    const char* name;
    std::function<void(MarketCells&)> edit;
    const char* rule;
    std::set<Place> places;
  } cases[] = {
      {"clean", [](MarketCells&) {}, "suspended_with_price", {}},
      {"a traded cell flagged suspended", [=](MarketCells& m) { m.suspended[at(5, 2)] = 1.0; },
       "suspended_with_price", {{day(5), share(2)}}},
      {"limits swapped", [=](MarketCells& m) { std::swap(m.limit_up[at(12, 2)], m.limit_down[at(12, 2)]); },
       "limits_inverted", {{day(12), share(2)}}},
      {"close above limit-up", [=](MarketCells& m) { m.close[at(last, 6)] = m.limit_up[at(last, 6)] + 0.05; },
       "outside_limits", {{day(last), share(6)}}},
      {"the share without limits jumps", [=](MarketCells& m) { m.close[at(last, 7)] *= 1.4; }, "jump",
       {{day(last), share(7)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarketPlan plan = editing(c.edit);
    plan.basis_in_other_order = true;
    const StoreCheck check = check_market(plan);
    EXPECT_EQ(places_of(check, c.rule), c.places);
    EXPECT_EQ(check.findings.size(), c.places.size());
  }
}

TEST(StoreCheck, SinceReportsOnlyLaterFindingsAndLooksBack) {
  MarketPlan plan;
  plan.move = [](std::size_t d, std::size_t s, double move) { return s == 1 && d >= 20 && d < 35 ? 0.0 : move; };
  plan.edit = [](MarketCells& m) { m.close[MarketCells::at(5, 2)] *= 100; };
  // A run that reaches into the reported days is reported at its first day; the earlier scale error is not.
  const StoreCheck from_30 = check_market(plan, day(30));
  EXPECT_EQ(places_of(from_30, "stale_close"), (std::set<Place>{{day(19), share(1)}}));
  EXPECT_TRUE(places_of(from_30, "scale").empty());
  // A finding on the first reported day is reported.
  EXPECT_EQ(places_of(check_market(plan, day(5)), "scale"), (std::set<Place>{{day(5), share(2)}}));
  EXPECT_EQ(from_30.summary.first_date, day(30));
  EXPECT_EQ(from_30.summary.dates, MARKET_DAYS - 30);
  // After the run: nothing. The other spelling of a date is accepted.
  const std::string after = day(36).substr(0, 4) + "-" + day(36).substr(4, 2) + "-" + day(36).substr(6, 2);
  EXPECT_TRUE(check_market(plan, after).findings.empty());
  // Since the store's first day: everything.
  EXPECT_EQ(check_market(plan, day(0)).findings.size(), 2u);
}

TEST(StoreCheck, ErrorsComeFirstThenByDate) {
  MarketPlan plan = editing([](MarketCells& m) {
    m.suspended[MarketCells::at(3, 2)] = 1.0;   // warning, early
    m.close[MarketCells::at(30, 2)] *= 100;    // error, late
    m.open[MarketCells::at(20, 4)] = -1;       // error, earlier
  });
  const StoreCheck check = check_market(plan);
  ASSERT_EQ(check.findings.size(), 3u);
  EXPECT_EQ(check.findings[0].rule, "price_invalid");
  EXPECT_EQ(check.findings[1].rule, "scale");
  EXPECT_EQ(check.findings[2].rule, "suspended_with_price");
  EXPECT_EQ(check.summary.errors, 2u);
  EXPECT_EQ(check.summary.warnings, 1u);
  EXPECT_EQ(check.summary.by_rule.at("scale"), 1u);
}

TEST(StoreCheck, AsJson) {
  MarketPlan plan = editing([](MarketCells& m) {
    m.limit_up[MarketCells::at(9, 3)] = INFINITY;
    m.benchmarks[1].clear();
  });
  const Value json = backtest::check_to_value(check_market(plan));
  ASSERT_EQ(json["findings"].size(), 2u);
  const Value& limit = json["findings"][0]["rule"] == "price_invalid" ? json["findings"][0] : json["findings"][1];
  EXPECT_EQ(limit["severity"], "error");
  EXPECT_EQ(limit["date"], day(9));
  EXPECT_EQ(limit["instrument"], share(3));
  EXPECT_EQ(limit["values"]["value"], "inf");
  const Value& empty = json["findings"][0]["rule"] == "benchmark_empty" ? json["findings"][0] : json["findings"][1];
  EXPECT_TRUE(empty["date"].is_null());
  EXPECT_TRUE(empty["instrument"].is_null());
  EXPECT_EQ(json["summary"]["errors"], 2);
  EXPECT_EQ(json["summary"]["by_rule"]["benchmark_empty"], 1);
}

TEST(StoreCheck, AStoreWithoutMetadataIsRefused) {
  TempDir dir;
  EXPECT_THROW(backtest::check_store(dir.path()), VelmoraError);
}

}  // namespace
}  // namespace velmora::testing
