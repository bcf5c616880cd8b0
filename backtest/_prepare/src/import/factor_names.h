#pragma once

// The factors an import accepts: the names a build reads, and the membership factor of any index
// ("rq_index_components_new_" and an index code with its exchange suffix).

#include <string>
#include <string_view>
#include <vector>

namespace velmora::backtest::import {

inline constexpr std::string_view MEMBERSHIP_PREFIX = "rq_index_components_new_";

// How a factor's cells are read: as its kind in the source table says (velmora/source_factors.h); a
// membership factor and a factor the table does not know are read as plain values (other).
enum class FactorKind { price, suspension, industry, dividend, split, other };

bool is_known_factor(std::string_view name);
// The accepted name closest to `name` by edit distance (ignoring case), for a "did you mean".
std::string closest_factor(std::string_view name);
FactorKind factor_kind(std::string_view factor);
// The candidate closest to `name` by edit distance (ignoring case), the first of equals; "" without any.
std::string closest_name(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace velmora::backtest::import
