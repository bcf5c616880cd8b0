/*
 * Decides which factor names an import accepts, and suggests the nearest accepted name for one it
 * refuses. A name is accepted when it is one of the build's input names, or the membership prefix
 * followed by a code with a dot that has text on both sides. Suggestions come from a
 * case-insensitive edit distance over the input and component factor names. factor_kind maps a
 * source factor's kind onto the kind the import reads it as.
 */
#include "import/factor_names.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "velmora/backtest/vocabulary.h"
#include "velmora/source_factors.h"

namespace velmora::backtest::import {

namespace {

// Levenshtein distance kept in a single row of b.size()+1 cells; `diagonal` saves the previous
// row's cell at j-1 before it is overwritten. Example: "Close" against "clse" gives 1, one
// deletion, since case is ignored.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}

}  // namespace

bool is_known_factor(std::string_view name) {
  if (std::find(BUILD_INPUT_NAMES.begin(), BUILD_INPUT_NAMES.end(), name) != BUILD_INPUT_NAMES.end()) return true;
  if (!name.starts_with(MEMBERSHIP_PREFIX)) return false;
  const std::string_view code = name.substr(MEMBERSHIP_PREFIX.size());
  const auto dot = code.find('.');
  // The code needs a dot that is neither first nor last: "000300.XSHG" passes, while ".XSHG" and
  // "000300." fail.
  return dot != std::string_view::npos && dot > 0 && dot + 1 < code.size();
}

std::string closest_name(std::string_view name, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t best_distance = static_cast<std::size_t>(-1);
  for (const auto& candidate : candidates) {
    const std::size_t distance = edit_distance(name, candidate);
    // A strict less keeps the first of equal candidates; with no candidates the maximum distance
    // is never beaten and "" is returned.
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  return best;
}

std::string closest_factor(std::string_view name) {
  std::vector<std::string> candidates = BUILD_INPUT_NAMES;
  candidates.insert(candidates.end(), COMPONENT_FACTOR_NAMES.begin(), COMPONENT_FACTOR_NAMES.end());
  return closest_name(name, candidates);
}

FactorKind factor_kind(std::string_view factor) {
  const SourceFactor* source = source_factor(factor);
  if (source == nullptr) return FactorKind::other;
  switch (source->kind) {
    case SourceKind::price: return FactorKind::price;
    case SourceKind::suspension: return FactorKind::suspension;
    case SourceKind::industry: return FactorKind::industry;
    case SourceKind::dividend: return FactorKind::dividend;
    case SourceKind::split: return FactorKind::split;
    // Membership factors are read as plain values, like names the source table does not know.
    case SourceKind::membership: return FactorKind::other;
  }
  return FactorKind::other;
}

}  // namespace velmora::backtest::import
