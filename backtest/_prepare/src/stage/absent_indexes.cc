/*
 * Validates, applies and stores the indexes a user declares absent. declarable_absent checks the
 * asked names against the component names, with_absent_masks puts close-shaped masks in place of
 * the declared ones, and record_declared_absent and stored_declared_absent write and read the list
 * in a store's meta. Membership tests are linear scans over the vectors.
 */
#include "stage/absent_indexes.h"

#include <algorithm>

#include "messages/workflow.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"

namespace velmora::backtest::stage {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<std::string> declarable_absent(const std::vector<std::string>& asked) {
  // Each unknown name is gathered once, in asked order, so the error names all of them and not
  // just the first.
  const std::vector<std::string> required = get_component_factor_names();
  std::vector<std::string> unknown;
  for (const auto& name : asked)
    if (!contains(required, name) && !contains(unknown, name)) unknown.push_back(name);
  if (!unknown.empty()) throw ValueError(messages::not_declarable(unknown, required));
  // The result follows the required order, not the asked order, and drops duplicates. Asked {B, A,
  // B} with required {A, B, C} gives {A, B}.
  std::vector<std::string> declared;
  for (const auto& name : required)
    if (contains(asked, name)) declared.push_back(name);
  return declared;
}

std::vector<std::string> without_names(const std::vector<std::string>& names,
                                       const std::vector<std::string>& left_out) {
  std::vector<std::string> kept;
  for (const auto& name : names)
    if (!contains(left_out, name)) kept.push_back(name);
  return kept;
}

MatrixMap with_absent_masks(const MatrixMap& read, const std::vector<std::string>& names,
                            const std::vector<std::string>& declared, const WideMatrix& close) {
  // With nothing declared, read passes through unchanged, including any masks it holds for names
  // outside `names`.
  if (declared.empty()) return read;
  MatrixMap masks;
  for (const auto& name : names) {
    if (contains(declared, name)) {
      // A declared name gets the close-shaped mask even when read holds one for it.
      masks.set(name, WideMatrix::constant_like(close));
    } else if (const WideMatrix* mask = read.find(name)) {
      masks.set(name, *mask);
    }
  }
  return masks;
}

void record_declared_absent(Value& meta, const std::vector<std::string>& declared) {
  // Skipping the key for an empty list keeps the meta of an undeclared store as before.
  if (!declared.empty()) meta[DECLARED_ABSENT_KEY] = declared;
}

std::vector<std::string> stored_declared_absent(const Value& meta) {
  std::vector<std::string> names;
  // A meta that is not an object, lacks the key or holds a non-array gives an empty list instead
  // of throwing.
  if (!meta.is_object() || !meta.contains(DECLARED_ABSENT_KEY) || !meta[DECLARED_ABSENT_KEY].is_array()) return names;
  for (const Value& name : meta[DECLARED_ABSENT_KEY])
    if (name.is_string()) names.push_back(name.get<std::string>());
  return names;
}

std::vector<std::string> store_declared_absent(const Value& metadata) {
  // The declaration sits under the metadata's "meta" object; anything else gives an empty list.
  return metadata.is_object() && metadata.contains("meta") ? stored_declared_absent(metadata["meta"])
                                                           : std::vector<std::string>();
}

}  // namespace velmora::backtest::stage
