#include "velmora/backtest/vocabulary.h"

#include "velmora/source_factors.h"

namespace velmora::backtest {

namespace {

// The names of the source table's rows that `keep` picks, in table order.
template <typename Pick>
std::vector<std::string> source_names(Pick keep) {
  std::vector<std::string> names;
  for (const SourceFactor& factor : SOURCE_FACTORS)
    if (keep(factor)) names.emplace_back(factor.name);
  return names;
}

}  // namespace

// Definition order matters: the derived constants below read the ones above them, all in this unit.

const std::vector<std::string> REQUIRED_FACTOR_NAMES =
    source_names([](const SourceFactor& factor) { return factor.required; });

const std::vector<std::string> OPTIONAL_FACTOR_NAMES = source_names(
    [](const SourceFactor& factor) { return !factor.required && factor.kind != SourceKind::membership; });

const std::vector<std::string> BUILD_INPUT_NAMES = [] {
  std::vector<std::string> names = REQUIRED_FACTOR_NAMES;
  names.insert(names.end(), OPTIONAL_FACTOR_NAMES.begin(), OPTIONAL_FACTOR_NAMES.end());
  return names;
}();

const std::vector<std::string> COMPONENT_FACTOR_NAMES =
    source_names([](const SourceFactor& factor) { return factor.kind == SourceKind::membership; });

const OrderedMap<std::string> BENCHMARK_INDEX_CODES = {
    {"000852", "000852.XSHG"},
    {"000300", "000300.XSHG"},
    {"000905", "000905.XSHG"},
};

std::vector<std::string> get_component_factor_names() {
  return parse_name_list(COMPONENT_FACTOR_NAMES);
}

}  // namespace velmora::backtest
