/*
 * Derives the update basis from the derivation table: rows kept as read name the factors a dataset
 * already holds unchanged, the remaining required factors form the fixed part of the basis, and
 * optional factors join it only when some cell is not NaN. has_update_basis checks a store's
 * metadata against the same name list, so both follow the table.
 */
#include "stage/update_basis.h"

#include <algorithm>
#include <cmath>

#include "derive/derivation_table.h"
#include "store_base/extended_file.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest::stage {

std::vector<std::pair<std::string, std::string>> source_datasets() {
  std::vector<std::pair<std::string, std::string>> kept;
  // Each kept row contributes its first read paired with its dataset key.
  for (const auto& row : derive::DERIVATION_TABLE)
    if (row.kept_as_read) kept.emplace_back(row.reads[0], row.key);
  return kept;
}

std::vector<std::string> basis_required_names() {
  const auto kept = source_datasets();
  std::vector<std::string> names;
  // The names keep the order of REQUIRED_FACTOR_NAMES; each is searched linearly among the kept
  // pairs.
  for (const auto& name : REQUIRED_FACTOR_NAMES)
    if (std::none_of(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == name; }))
      names.push_back(name);
  return names;
}

bool has_update_basis(const Value& metadata) {
  const Value* sources = store_extension::update_basis_entries(metadata);
  // Metadata without basis entries counts as having no basis.
  if (!sources) return false;
  for (const auto& name : basis_required_names())
    if (!sources->contains(name)) return false;
  return true;
}

bool has_value(const WideMatrix& matrix) {
  // as_float lets a boolean matrix be checked the same way; a matrix with no cells has no value.
  const WideMatrix cells = matrix.as_float();
  const double* in = cells.float_cells();
  return std::any_of(in, in + cells.cell_count(), [](double x) { return !std::isnan(x); });
}

MatrixMap basis_of(const MatrixMap& source) {
  MatrixMap basis;
  for (const auto& name : basis_required_names())
    if (const WideMatrix* matrix = source.find(name)) basis.set(name, *matrix);
  // A placeholder holds no value, and a factor read with data always holds one.
  for (const auto& name : OPTIONAL_FACTOR_NAMES)
    if (const WideMatrix* matrix = source.find(name); matrix && has_value(*matrix)) basis.set(name, *matrix);
  return basis;
}

}  // namespace velmora::backtest::stage
