#include "update/window_derivation.h"

#include <algorithm>
#include <map>
#include <set>

#include "derive/base_matrices.h"
#include "derive/derivation_table.h"
#include "stage/update_basis.h"
#include "update/row_join.h"
#include "update/split_state.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest::update {

namespace {

bool is_optional(const std::string& name) {
  return std::find(OPTIONAL_FACTOR_NAMES.begin(), OPTIONAL_FACTOR_NAMES.end(), name) != OPTIONAL_FACTOR_NAMES.end();
}

// The labels of `labels` that `keep` holds, in order.
Labels labels_within(const Labels& labels, const std::set<std::string>& keep) {
  std::vector<std::string> kept;
  for (const auto& label : labels)
    if (keep.count(label)) kept.push_back(label);
  return Labels(std::move(kept));
}

// One source of the updated range as `cut` shapes it from its two parts, or its placeholder: a build puts
// the close's labels with NaN cells in place of an optional factor without data.
using Cut = std::function<WideMatrix(const WideMatrix& kept, const WideMatrix& reread)>;
MatrixMap sources_of(const SplitSources& split, const std::set<std::string>& placeholders, const Cut& cut) {
  auto cut_of = [&](const std::string& name) {
    return cut(part_or_empty(split.kept, name), part_or_empty(split.reread, name));
  };
  MatrixMap sources;
  for (const auto& name : REQUIRED_FACTOR_NAMES) sources.set(name, cut_of(name));
  for (const auto& name : OPTIONAL_FACTOR_NAMES)
    sources.set(name, placeholders.count(name) ? WideMatrix::constant_like(sources.at("Close")) : cut_of(name));
  return sources;
}

}  // namespace

std::optional<WindowDerivation> derive_window(const MatrixMap& stored, const SplitSources& split,
                                              const std::string& from) {
  std::map<std::string, std::set<std::string>> gained_by;
  std::set<std::string> placeholders;
  for (const auto& name : BUILD_INPUT_NAMES) {
    const WideMatrix& kept = part_or_empty(split.kept, name);
    const WideMatrix& reread = part_or_empty(split.reread, name);
    const WideMatrix* old = stored.find(name);
    if (is_optional(name)) {
      const bool has_data = kept.has_data() || stage::has_value(reread);
      if (has_data != (old != nullptr)) return std::nullopt;
      if (!has_data) {
        placeholders.insert(name);
        gained_by[name] = gained_by["Close"];  // its columns are the close's
        continue;
      }
    }
    const Labels columns = joined_columns(kept, reread);
    const Labels old_columns = old ? old->column_labels() : Labels();
    for (const auto& column : old_columns)
      if (!columns.position(column)) return std::nullopt;
    for (const auto& column : columns)
      if (!old_columns.position(column)) gained_by[name].insert(column);
  }
  std::set<std::string> gained;
  for (const auto& [name, columns] : gained_by) gained.insert(columns.begin(), columns.end());

  // Rows before it keep the dates their derivation reaches ahead (the rank's next two opens) and the last
  // date of the source their rows are cut at (the dividend's last close).
  std::string recompute_from = from;
  for (const auto& row : derive::DERIVATION_TABLE) {
    if (row.reach.ahead > 0) {
      const WideMatrix& kept = part_or_empty(split.kept, std::string(row.reads[0]));
      if (kept.rows() < row.reach.ahead) return std::nullopt;
      recompute_from = std::min(recompute_from, kept.row_labels()[kept.rows() - row.reach.ahead]);
    }
    if (!row.rows_within.empty()) {
      const std::string name(row.rows_within);
      const WideMatrix& kept = part_or_empty(split.kept, name);
      const WideMatrix& reread = part_or_empty(split.reread, name);
      const WideMatrix* old = stored.find(name);
      if (!kept.has_data() || !old) return std::nullopt;
      recompute_from = std::min({recompute_from, *old->max_row_label(),
                                 *(reread.has_data() ? reread : kept).max_row_label()});
    }
  }
  // The rows derived again start as far before it as a derivation reaches back (the previous close).
  std::string context_from = recompute_from;
  for (const auto& row : derive::DERIVATION_TABLE) {
    if (row.reach.back == 0) continue;
    const auto& dates = part_or_empty(split.kept, std::string(row.reads[0])).row_labels().names();
    const auto at = std::lower_bound(dates.begin(), dates.end(), recompute_from);
    if (static_cast<std::size_t>(at - dates.begin()) < row.reach.back) return std::nullopt;
    context_from = std::min(context_from, *(at - static_cast<std::ptrdiff_t>(row.reach.back)));
  }

  WindowDerivation window;
  window.recompute_from = recompute_from;
  // A column that a source gained may change, in its stored rows, every base matrix derived from it.
  for (const auto& row : derive::DERIVATION_TABLE) {
    std::set<std::string> columns;
    for (const auto& source : row.sources()) {
      const std::set<std::string>& gained_columns = gained_by[std::string(source)];
      columns.insert(gained_columns.begin(), gained_columns.end());
    }
    window.changed_columns.set(std::string(row.key), Labels(std::vector<std::string>(columns.begin(), columns.end())));
  }
  window.tail_sources = sources_of(split, placeholders, [&](const WideMatrix& kept, const WideMatrix& reread) {
    if (!kept.has_data() && !reread.has_data()) return WideMatrix();
    return join_over(rows_from(kept, context_from), reread, joined_columns(kept, reread));
  });
  window.tail = derive::base_matrices(window.tail_sources);
  if (!gained.empty()) {
    const MatrixMap changed_sources =
        sources_of(split, placeholders, [&](const WideMatrix& kept, const WideMatrix& reread) {
          if (!kept.has_data() && !reread.has_data()) return WideMatrix();
          return join_over(kept, reread, labels_within(joined_columns(kept, reread), gained));
        });
    window.changed = derive::base_matrices(changed_sources);
  }
  return window;
}

}  // namespace velmora::backtest::update
