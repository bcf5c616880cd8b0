// The store check on a real store: the clean market passes without a finding; each planted fault is found
// by its rule, at its date and instrument, and by no other rule as an error.

#include <map>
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
using backtest::PRICE_TICK;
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

// The datasets `keys` without their row of day `d`, as a delivery that never came for that day leaves them.
MarketPlan without_rows(std::vector<std::string> keys, std::size_t d) {
  MarketPlan plan;
  plan.edit_payload = [=](backtest::Payload& payload) {
    for (const auto& key : keys)
      payload.data.set_matrix(key, payload.data.matrix(key).filter_rows([&](const std::string& date) {
        return date != day(d);
      }));
  };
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
  // The gaps a late or partial delivery leaves.
  cases.push_back({"a benchmark without a quote on one trading day",
                   editing([](MarketCells& m) { m.benchmarks[2][23] = NAN; }), "benchmark_day_missing",
                   CheckSeverity::error, {{day(23), ""}}});
  cases.push_back({"a benchmark whose quotes stop three days early", editing([](MarketCells& m) {
                     for (std::size_t d = MARKET_DAYS - 3; d < MARKET_DAYS; ++d) m.benchmarks[0][d] = NAN;
                   }),
                   "benchmark_day_missing", CheckSeverity::error, {{day(MARKET_DAYS - 3), ""}}});
  cases.push_back({"a benchmark starting late (its first quote opens its range)", editing([](MarketCells& m) {
                     for (std::size_t d = 0; d < 4; ++d) m.benchmarks[1][d] = NAN;
                   }),
                   "benchmark_day_missing", CheckSeverity::error, {}});
  auto open_missing = [=](std::size_t d, std::size_t shares) {
    return editing([=](MarketCells& m) {
      for (std::size_t s = 0; s < shares; ++s) m.open[at(d, s)] = NAN;
    });
  };
  cases.push_back({"the open of six of eight shares missing on a day", open_missing(22, 6), "dataset_day_partial",
                   CheckSeverity::error, {{day(22), ""}}});
  cases.push_back({"the open of one of eight shares missing on a day", open_missing(22, 1), "dataset_day_partial",
                   CheckSeverity::error, {}});
  cases.push_back({"the buy and sell prices of most shares missing on a day", editing([=](MarketCells& m) {
                     for (std::size_t s = 1; s < MARKET_SHARES; ++s) m.buy[at(33, s)] = m.sell[at(33, s)] = NAN;
                   }),
                   "dataset_day_partial", CheckSeverity::error, {{day(33), ""}}});
  cases.push_back({"an index whose members end five days before the store", editing([](MarketCells& m) {
                     for (std::size_t d = MARKET_DAYS - 5; d < MARKET_DAYS; ++d)
                       for (std::size_t s = 0; s < MARKET_SHARES; ++s) m.members[MarketCells::at(d, s)] = NAN;
                   }),
                   "membership_stale", CheckSeverity::error, {{day(MARKET_DAYS - 5), ""}}});
  cases.push_back({"an index whose members end on the store's last day", editing([](MarketCells&) {}),
                   "membership_stale", CheckSeverity::error, {}});
  MarketPlan short_open;
  short_open.edit_payload = [](backtest::Payload& payload) {
    payload.data.set_matrix("open_price", payload.data.matrix("open_price").slice_rows(0, MARKET_DAYS - 4));
  };
  cases.push_back({"an open whose dates stop four days before the close's", short_open, "dataset_short",
                   CheckSeverity::error, {{day(MARKET_DAYS - 4), ""}}});
  cases.push_back({"an open without a row for one day", without_rows({"open_price"}, 15), "dataset_day_empty",
                   CheckSeverity::error, {{day(15), ""}}});
  cases.push_back({"an open without a row for its first day", without_rows({"open_price"}, 0), "dataset_day_empty",
                   CheckSeverity::error, {{day(0), ""}}});
  MarketPlan suspended_day;
  suspended_day.absent = [](std::size_t d, std::size_t s) { return d == 30 && s < 6; };
  suspended_day.edit = [=](MarketCells& m) {
    for (std::size_t s = 0; s < 6; ++s) m.suspended[at(30, s)] = 1.0;
  };
  cases.push_back({"a day with six of eight shares suspended", suspended_day, "coverage", CheckSeverity::error, {}});
  // Optional datasets empty by nature: a warning, never an error.
  MarketPlan no_split, no_dividend;
  no_split.with_split = false;
  no_dividend.with_dividend = false;
  cases.push_back({"no split in the range", no_split, "dataset_empty", CheckSeverity::warning, {{"", ""}}});
  cases.push_back({"no dividend in the range", no_dividend, "dataset_empty", CheckSeverity::warning, {{"", ""}}});
  // Both sides of the membership thresholds: four members jumping to eight is a fault, to six (within 125 %
  // and one member of slack) is not.
  auto members_jump = [=](std::size_t to) {
    return editing([=](MarketCells& m) {
      for (std::size_t d = 0; d < MARKET_DAYS; ++d)
        for (std::size_t s = 0; s < MARKET_SHARES; ++s) m.members[at(d, s)] = s < (d == 26 ? to : 4) ? 1.0 : NAN;
    });
  };
  cases.push_back({"an index of four members with eight for a day", members_jump(8), "membership_count",
                   CheckSeverity::error, {{day(26), ""}}});
  cases.push_back({"an index of four members with six for a day", members_jump(6), "membership_count",
                   CheckSeverity::error, {}});
  // Without limit prices that day, a close is held to the limits the board's band gives from the previous
  // close, rounded to the tick, with a tick of slack each way.
  auto close_at_band = [=](double band_side, double ticks) {
    return editing([=](MarketCells& m) {
      const double limit = round_cents(m.close[at(last - 1, 6)] * (1.0 + band_side * 0.10));
      m.limit_up[at(last, 6)] = m.limit_down[at(last, 6)] = NAN;
      m.close[at(last, 6)] = limit + band_side * ticks * PRICE_TICK;
      m.buy[at(last, 6)] = m.close[at(last, 6)];
    });
  };
  cases.push_back({"a close at the 10 % band", close_at_band(1, 0), "jump", CheckSeverity::error, {}});
  cases.push_back({"a close one tick above the 10 % band", close_at_band(1, 1), "jump", CheckSeverity::error, {}});
  cases.push_back({"a close two ticks above the 10 % band", close_at_band(1, 2), "jump", CheckSeverity::error,
                   {{day(last), share(6)}}});
  cases.push_back({"a close one tick below the -10 % band", close_at_band(-1, 1), "jump", CheckSeverity::error, {}});
  cases.push_back({"a close two ticks below the -10 % band", close_at_band(-1, 2), "jump", CheckSeverity::error,
                   {{day(last), share(6)}}});
  return cases;
}

// Findings that follow from the planted one (named as their cause) are not counted against "alone".
TEST(StoreCheck, EachPlantedFaultIsFoundByItsRuleAlone) {
  for (const auto& c : fault_cases()) {
    SCOPED_TRACE(c.name);
    const StoreCheck check = check_market(c.plan);
    EXPECT_EQ(places_of(check, c.rule), c.places);
    for (const auto& finding : check.findings) {
      if (finding.rule == c.rule) {
        EXPECT_EQ(finding.severity, c.severity);
      } else if (!finding.cause) {
        EXPECT_NE(finding.severity, CheckSeverity::error) << finding.rule << " " << finding.date;
      }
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

std::size_t count_of(const std::map<std::string, std::size_t>& counts, const std::string& rule) {
  const auto found = counts.find(rule);
  return found == counts.end() ? 0 : found->second;
}

// A day on which half the shares have no close, though the market had them: the next day's limits come from
// closes the store never had. The cause is the day's coverage; the bands and members without a close follow.
MarketPlan half_empty_day(std::size_t d) {
  return editing([=](MarketCells& m) {
    for (std::size_t s = 0; s < MARKET_SHARES / 2; ++s)
      m.close[MarketCells::at(d, s)] = m.open[MarketCells::at(d, s)] = m.buy[MarketCells::at(d, s)] =
          m.sell[MarketCells::at(d, s)] = NAN;
  });
}

TEST(StoreCheckCauses, ADayOfMissingClosesCarriesWhatFollowsFromIt) {
  const StoreCheck check = check_market(half_empty_day(30));
  const backtest::CheckCause coverage{"coverage", day(30), ""};
  EXPECT_EQ(places_of(check, "coverage"), (std::set<Place>{{day(30), ""}}));
  std::set<Place> bands, members;
  for (const auto& finding : check.findings) {
    if (finding.rule == "coverage") {
      EXPECT_FALSE(finding.cause);
      continue;
    }
    ASSERT_TRUE(finding.cause) << finding.rule << " " << finding.date << " " << finding.instrument;
    EXPECT_EQ(*finding.cause, coverage) << finding.rule;
    (finding.rule == "band_width" ? bands : members).insert({finding.date, finding.instrument});
  }
  std::set<Place> half_on_30, half_on_31;
  for (std::size_t s = 0; s < MARKET_SHARES / 2; ++s) {
    half_on_30.insert({day(30), share(s)});
    half_on_31.insert({day(31), share(s)});
  }
  EXPECT_EQ(bands, half_on_31);
  EXPECT_EQ(members, half_on_30);
  // Counted apart: one error, and the exit status goes by it alone.
  EXPECT_EQ(check.summary.errors, 1u);
  EXPECT_EQ(check.summary.warnings, 0u);
  EXPECT_EQ(count_of(check.summary.by_rule, "band_width"), 0u);
  EXPECT_EQ(count_of(check.summary.caused_by_rule, "band_width"), 4u);
  EXPECT_EQ(count_of(check.summary.caused_by_rule, "member_without_price"), 4u);
  EXPECT_EQ(check.summary.caused, 8u);
  // Listed after the findings without a cause, and counted under their cause.
  EXPECT_EQ(check.findings.front().rule, "coverage");
  const auto followers = backtest::followers_by_rule(check, check.findings.front());
  EXPECT_EQ(count_of(followers, "band_width"), 4u);
  EXPECT_EQ(count_of(followers, "member_without_price"), 4u);
  const Value json = backtest::check_to_value(check);
  EXPECT_TRUE(json["findings"][0]["cause"].is_null());
  EXPECT_EQ(json["findings"][1]["cause"]["rule"], "coverage");
  EXPECT_EQ(json["findings"][1]["cause"]["date"], day(30));
  EXPECT_TRUE(json["findings"][1]["cause"]["instrument"].is_null());
  EXPECT_EQ(json["summary"]["caused"], 8);
  EXPECT_EQ(json["summary"]["caused_by_rule"]["band_width"], 4);
}

// The same missing closes on a day too few to be a coverage error: nothing says why they are missing, so the
// bands judged against them stand on their own.
// A day whose buy and sell prices never came: one gap, the first dataset's; the other and the permissions
// derived from them follow from it.
TEST(StoreCheckCauses, TheGapsOfSeveralDatasetsOnOneDayAreOne) {
  const StoreCheck check =
      check_market(without_rows({"buy_price", "sell_price", "can_buy_stock", "cant_sell_stock"}, 17));
  EXPECT_EQ(check.summary.errors, 1u);
  EXPECT_EQ(check.summary.caused, 3u);
  std::map<std::string, std::optional<backtest::CheckCause>> causes;
  for (const auto& finding : check.findings) {
    EXPECT_EQ(finding.rule, "dataset_day_empty");
    EXPECT_EQ(finding.date, day(17));
    causes[finding.subject] = finding.cause;
  }
  const backtest::CheckCause first{"dataset_day_empty", day(17), ""};
  const std::map<std::string, std::optional<backtest::CheckCause>> expected{
      {"buy_price", std::nullopt}, {"sell_price", first}, {"can_buy_stock", first}, {"cant_sell_stock", first}};
  EXPECT_EQ(causes, expected);
  // Gaps of two days stay two.
  MarketPlan two_days = without_rows({"buy_price"}, 17);
  two_days.edit_payload = [one = two_days.edit_payload](backtest::Payload& payload) {
    one(payload);
    payload.data.set_matrix("sell_price", payload.data.matrix("sell_price").filter_rows([](const std::string& date) {
      return date != day(18);
    }));
  };
  EXPECT_EQ(check_market(two_days).summary.errors, 2u);
  // Another rule's finding on the day of one gap is no gap: each stands.
  MarketPlan gap_and_price = without_rows({"sell_price"}, 17);
  gap_and_price.edit = [](MarketCells& m) { m.open[MarketCells::at(17, 2)] = -1.0; };
  const StoreCheck both = check_market(gap_and_price);
  EXPECT_EQ(places_of(both, "dataset_day_empty"), (std::set<Place>{{day(17), ""}}));
  EXPECT_EQ(places_of(both, "price_invalid"), (std::set<Place>{{day(17), share(2)}}));
  for (const auto& finding : both.findings) EXPECT_FALSE(finding.cause) << finding.rule << " " << finding.subject;
}

// A partial day at exactly 80 % of its neighbours and of the closes is whole, one instrument fewer is partial.
// Ten instruments, so that 80 % is a count: two of the market's shares priced again under other keys.
TEST(StoreCheck, APartialDayStartsJustBelowEightyPercent) {
  auto widened = [](const WideMatrix& matrix) {
    std::vector<std::string> columns = matrix.column_labels().names();
    columns.insert(columns.end(), {"900001", "900002"});
    std::vector<double> cells;
    for (std::size_t r = 0; r < matrix.rows(); ++r) {
      for (std::size_t c = 0; c < matrix.cols(); ++c) cells.push_back(matrix.value(r, c));
      cells.insert(cells.end(), {matrix.value(r, 0), matrix.value(r, 1)});
    }
    return WideMatrix::from_grid(std::move(cells), matrix.row_labels(), Labels(std::move(columns)));
  };
  for (const std::size_t missing : {2u, 3u}) {
    SCOPED_TRACE(missing);
    MarketPlan plan;
    plan.edit_payload = [&](backtest::Payload& payload) {
      payload.data.set_matrix("close_price", widened(payload.data.matrix("close_price")));
      const WideMatrix open = widened(payload.data.matrix("open_price"));
      std::vector<double> cells(open.float_cells(), open.float_cells() + open.cell_count());
      for (std::size_t c = 0; c < missing; ++c) cells[22 * open.cols() + c] = NAN;
      payload.data.set_matrix("open_price", WideMatrix::from_grid(std::move(cells), open.row_labels(),
                                                                  open.column_labels()));
    };
    const std::set<Place> partial = places_of(check_market(plan), "dataset_day_partial");
    const std::set<Place> expected = missing == 2 ? std::set<Place>{} : std::set<Place>{{day(22), ""}};
    EXPECT_EQ(partial, expected);
  }
}

TEST(StoreCheckCauses, AGapNoFindingExplainsLeavesTheBandIndependent) {
  const StoreCheck check = check_market(editing([](MarketCells& m) {
    m.close[MarketCells::at(30, 7)] = NAN;
  }));
  ASSERT_EQ(places_of(check, "band_width"), (std::set<Place>{{day(31), share(7)}}));
  EXPECT_FALSE(only_finding(check, "band_width").cause);
  EXPECT_EQ(check.summary.errors, 1u);
}

// A close that broke a rule: the next day's limits, set from the close the market had, follow from it.
TEST(StoreCheckCauses, ABandJudgedAgainstAFaultyCloseFollowsFromIt) {
  const StoreCheck check = check_market(editing([](MarketCells& m) { m.close[MarketCells::at(35, 6)] *= 1.4; }));
  const CheckFinding& band = only_finding(check, "band_width");
  EXPECT_EQ(band.date, day(36));
  ASSERT_TRUE(band.cause);
  EXPECT_EQ(*band.cause, (backtest::CheckCause{"outside_limits", day(35), share(6)}));
  // The limits were set from a close 1/1.4 of the stored one.
  EXPECT_EQ(band.event, "-28.6 % over the previous close, no split or dividend");
  EXPECT_EQ(check.summary.errors, 1u);

  // Without limit prices, the move back is a jump that follows from the first.
  MarketPlan plan = editing([](MarketCells& m) { m.close[MarketCells::at(35, 6)] *= 1.4; });
  plan.keep_basis = false;
  const StoreCheck jumps = check_market(plan);
  ASSERT_EQ(places_of(jumps, "jump"), (std::set<Place>{{day(35), share(6)}, {day(36), share(6)}}));
  EXPECT_EQ(jumps.summary.errors, 1u);
  EXPECT_EQ(jumps.summary.caused, 1u);
  EXPECT_EQ(*jumps.findings.back().cause, (backtest::CheckCause{"jump", day(35), share(6)}));
}

// Limits set from a close 40 % above the stored one, on a day without a split or dividend, say the move.
TEST(StoreCheckCauses, ABandThatIsAJumpSaysTheMove) {
  const StoreCheck check = check_market(editing([](MarketCells& m) {
    const double previous = m.close[MarketCells::at(35, 7)];
    m.limit_up[MarketCells::at(36, 7)] = round_cents(previous * 1.4 * 1.1);
    m.limit_down[MarketCells::at(36, 7)] = round_cents(previous * 1.4 * 0.9);
  }));
  const CheckFinding& band = only_finding(check, "band_width");
  EXPECT_EQ(band.event, "+40.0 % over the previous close, no split or dividend");
  EXPECT_NEAR(value_of(band, "move"), 0.4, 0.001);
  EXPECT_FALSE(band.cause);
  // A band of no market width around the right close is no move.
  const StoreCheck wide = check_market(editing([](MarketCells& m) {
    const double previous = m.close[MarketCells::at(13, 7)];
    m.limit_up[MarketCells::at(14, 7)] = round_cents(previous * 1.15);
    m.limit_down[MarketCells::at(14, 7)] = round_cents(previous * 0.85);
  }));
  EXPECT_EQ(only_finding(wide, "band_width").event, "no split or dividend that day");
}

// Three independent errors and one cascade: the listing and the report's worst findings show the three, at
// least the first of each rule, and none of what follows.
TEST(StoreCheckCauses, TheWorstFindingsAreTheIndependentOnesAndEachRuleIsShown) {
  MarketPlan plan = half_empty_day(30);
  plan.edit = [inner = plan.edit](MarketCells& m) {
    inner(m);
    for (std::size_t d = 2; d < 8; ++d) m.open[MarketCells::at(d, 7)] = -1.0;  // six invalid prices, early
    m.close[MarketCells::at(35, 6)] *= 1.4;                                      // outside the limits
  };
  const StoreCheck check = check_market(plan);
  EXPECT_EQ(check.summary.errors, 8u);
  struct Case {
    std::size_t limit, per_rule;
    std::vector<std::string> rules;
  } cases[] = {{20, 3, {"price_invalid", "price_invalid", "price_invalid", "coverage", "outside_limits"}},
               {3, 3, {"price_invalid", "coverage", "outside_limits"}},
               {2, 3, {"price_invalid", "coverage"}},
               {20, 1, {"price_invalid", "coverage", "outside_limits"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.per_rule));
    std::vector<std::string> rules;
    for (const CheckFinding* finding : backtest::worst_findings(check, c.limit, c.per_rule)) {
      EXPECT_FALSE(finding->cause);
      rules.push_back(finding->rule);
    }
    EXPECT_EQ(rules, c.rules);
  }
}

// An index the user has no data for (rows of 0): a note, not an error, and no membership rule on it.
TEST(StoreCheck, AnIndexDeclaredWithoutDataIsANote) {
  for (const double cell : {0.0, static_cast<double>(NAN)}) {
    SCOPED_TRACE(cell);
    const StoreCheck check =
        check_market(editing([=](MarketCells& m) { m.members.assign(m.members.size(), cell); }));
    for (const auto& finding : check.findings) ADD_FAILURE() << finding.rule << " " << finding.date;
    EXPECT_FALSE(check.has_errors());
    EXPECT_EQ(check.summary.notes, std::vector<std::string>{"the index " + MARKET_INDEX +
                                                            " has no member on any day: declared as without data "
                                                            "(rows of 0), its membership rules were not run"});
  }
}

TEST(StoreCheck, AStoreWithoutMetadataIsRefused) {
  TempDir dir;
  EXPECT_THROW(backtest::check_store(dir.path()), VelmoraError);
}

}  // namespace
}  // namespace velmora::testing
