// The lists read from the source table against it: the import reads every source factor as its kind says
// and no other spelling as one; a build requests every factor of the table that is no membership, the
// required ones first; the derivation reads no factor the table lacks; the check takes as prices exactly the
// datasets that keep a price as read.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/price_datasets.h"
#include "derive/derivation_table.h"
#include "import/factor_names.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/source_factors.h"

namespace velmora::backtest {
namespace {

using import::FactorKind;

TEST(SourceTableTest, TheImportReadsEverySourceFactorAsItsKind) {
  // Spelled out by name, not derived from the table, so that a row given the wrong kind fails here too.
  const std::pair<std::string_view, FactorKind> kinds[] = {
      {"Close", FactorKind::price},
      {"Open", FactorKind::price},
      {"limit_up", FactorKind::price},
      {"limit_down", FactorKind::price},
      {"tick_vwap_price_935_1005", FactorKind::price},
      {"tick_vwap_price_925_1000", FactorKind::price},
      {"rq_is_suspended", FactorKind::suspension},
      {"rq_industry_exposure_new", FactorKind::industry},
      {"rq_get_dividend", FactorKind::dividend},
      {"split_coefficient_to", FactorKind::split},
      {"rq_index_components_new_000300.XSHG", FactorKind::other},
  };
  for (const auto& [name, kind] : kinds) EXPECT_EQ(import::factor_kind(name), kind) << name;
  for (const SourceFactor& factor : SOURCE_FACTORS) EXPECT_TRUE(import::is_known_factor(factor.name)) << factor.name;
  // Six prices, one of each other kind; names are matched exactly.
  std::size_t prices = 0;
  for (const SourceFactor& factor : SOURCE_FACTORS) prices += import::factor_kind(factor.name) == FactorKind::price;
  EXPECT_EQ(prices, 6u);
  for (std::string_view other : {"close", "CLOSE", "Close ", " Open", "limit_up_", "rq_is_suspended2", ""})
    EXPECT_EQ(import::factor_kind(other), FactorKind::other) << '"' << other << '"';
}

TEST(SourceTableTest, ABuildRequestsTheRequiredFactorsThenTheOptionalOnesThenTheMemberships) {
  std::vector<std::string> table;
  for (const SourceFactor& factor : SOURCE_FACTORS) table.emplace_back(factor.name);
  std::vector<std::string> lists = BUILD_INPUT_NAMES;
  lists.insert(lists.end(), COMPONENT_FACTOR_NAMES.begin(), COMPONENT_FACTOR_NAMES.end());
  EXPECT_EQ(lists, table);
  for (const std::string& name : REQUIRED_FACTOR_NAMES) EXPECT_TRUE(source_factor(name)->required) << name;
  for (const std::string& name : OPTIONAL_FACTOR_NAMES) EXPECT_FALSE(source_factor(name)->required) << name;
  EXPECT_EQ(REQUIRED_FACTOR_NAMES.size(), 7u);
  EXPECT_EQ(COMPONENT_FACTOR_NAMES.size(), MEMBERSHIP_FACTORS.size());
}

TEST(SourceTableTest, TheDerivationReadsOnlySourceFactorsAndTheCheckTakesThePricesKeptAsRead) {
  for (const derive::BaseMatrixRow& row : derive::DERIVATION_TABLE)
    for (std::string_view source : row.sources()) EXPECT_NE(source_factor(source), nullptr) << row.key;
  const std::vector<std::string_view> prices(check::PRICE_DATASETS.begin(), check::PRICE_DATASETS.end());
  EXPECT_EQ(prices, (std::vector<std::string_view>{"close_price", "open_price", "buy_price", "sell_price"}));
  EXPECT_EQ(source_factor("no_such_factor"), nullptr);
}

}  // namespace
}  // namespace velmora::backtest
