#pragma once

// The source factors: the factors a factor service offers a build, one row each with its kind, the unit
// of its cells and whether a build requires it. Every list of source factor names is read from here: the
// factors a build requests (the required ones, then the optional ones, in table order), the built-in
// index-membership factors, how an import reads a factor's cells, the factors a sample database writes and
// the sources that hold prices. A new source factor is one row here.
//
// The table lives with the factor services and the factor database, below the libraries that prepare data,
// so that every program that writes or reads factors (the sample database as well as a build, an import and
// a check) reads the same rows. Names are literals: `name.data()` is a null-terminated text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace velmora {

// What a factor's cells are, and so how they are read and checked.
enum class SourceKind {
  price,       // a price of a share on the day, unadjusted and on the tick
  suspension,  // 1 on a day the share does not trade
  industry,    // the share's industry code
  dividend,    // a cash dividend on its ex-date
  split,       // a split or bonus issue on its ex-date
  membership,  // 1 on a day the share is a member of an index, 0 on a day after it left
};

struct SourceFactor {
  std::string_view name;
  SourceKind kind;
  std::string_view unit;
  // A build stops without it; it goes on without a factor not required.
  bool required;
};

inline constexpr std::string_view INDUSTRY_FACTOR = "rq_industry_exposure_new";
inline constexpr std::string_view LIMIT_DOWN_FACTOR = "limit_down";
inline constexpr std::string_view LIMIT_UP_FACTOR = "limit_up";
inline constexpr std::string_view CLOSE_FACTOR = "Close";
inline constexpr std::string_view OPEN_FACTOR = "Open";
// The average price a buy at the open is filled at, and the one a sell is.
inline constexpr std::string_view BUY_PRICE_FACTOR = "tick_vwap_price_935_1005";
inline constexpr std::string_view SELL_PRICE_FACTOR = "tick_vwap_price_925_1000";
inline constexpr std::string_view SPLIT_FACTOR = "split_coefficient_to";
inline constexpr std::string_view DIVIDEND_FACTOR = "rq_get_dividend";
inline constexpr std::string_view SUSPENSION_FACTOR = "rq_is_suspended";

inline constexpr std::string_view YUAN_PER_SHARE = "yuan per share";

// In request order: the required factors, the optional ones, then the built-in membership factors.
inline constexpr std::array<SourceFactor, 15> SOURCE_FACTORS = {{
    {INDUSTRY_FACTOR, SourceKind::industry, "code", true},
    {LIMIT_DOWN_FACTOR, SourceKind::price, YUAN_PER_SHARE, true},
    {LIMIT_UP_FACTOR, SourceKind::price, YUAN_PER_SHARE, true},
    {CLOSE_FACTOR, SourceKind::price, YUAN_PER_SHARE, true},
    {OPEN_FACTOR, SourceKind::price, YUAN_PER_SHARE, true},
    {BUY_PRICE_FACTOR, SourceKind::price, YUAN_PER_SHARE, true},
    {SELL_PRICE_FACTOR, SourceKind::price, YUAN_PER_SHARE, true},
    {SPLIT_FACTOR, SourceKind::split, "shares after per 10 shares before", false},
    {DIVIDEND_FACTOR, SourceKind::dividend, "yuan per 10 shares, before tax", false},
    {SUSPENSION_FACTOR, SourceKind::suspension, "flag", false},
    {"rq_index_components_new_000300.XSHG", SourceKind::membership, "flag", false},
    {"rq_index_components_new_000905.XSHG", SourceKind::membership, "flag", false},
    {"rq_index_components_new_000852.XSHG", SourceKind::membership, "flag", false},
    {"rq_index_components_new_399303.XSHE", SourceKind::membership, "flag", false},
    {"rq_index_components_new_932000.INDX", SourceKind::membership, "flag", false},
}};

// The row of `name`; nothing for a factor the table has no row for.
constexpr const SourceFactor* source_factor(std::string_view name) {
  const auto* found = std::find_if(SOURCE_FACTORS.begin(), SOURCE_FACTORS.end(),
                                   [&](const SourceFactor& factor) { return factor.name == name; });
  return found == SOURCE_FACTORS.end() ? nullptr : found;
}

// The built-in membership factors, in table order.
inline constexpr std::size_t MEMBERSHIP_FACTOR_COUNT = static_cast<std::size_t>(
    std::count_if(SOURCE_FACTORS.begin(), SOURCE_FACTORS.end(),
                  [](const SourceFactor& factor) { return factor.kind == SourceKind::membership; }));
inline constexpr std::array<std::string_view, MEMBERSHIP_FACTOR_COUNT> MEMBERSHIP_FACTORS = [] {
  std::array<std::string_view, MEMBERSHIP_FACTOR_COUNT> names{};
  std::size_t next = 0;
  for (const SourceFactor& factor : SOURCE_FACTORS)
    if (factor.kind == SourceKind::membership) names[next++] = factor.name;
  return names;
}();

}  // namespace velmora
