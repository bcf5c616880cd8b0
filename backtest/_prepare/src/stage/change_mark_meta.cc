/*
 * Writes a change mark into a meta object and reads it back, rejecting any stored form that is not
 * an object with a string database and an integer change.
 */
#include "stage/change_mark_meta.h"

namespace velmora::backtest::stage {

void record_change_mark(Value& meta, const std::optional<ChangeMark>& mark) {
  // Without a mark the key stays unset, which stored_change_mark reads back as none.
  if (mark) meta[CHANGE_MARK_KEY] = {{"database", mark->database}, {"change", mark->change}};
}

std::optional<ChangeMark> stored_change_mark(const Value& meta) {
  auto found = meta.find(CHANGE_MARK_KEY);
  if (found == meta.end() || !found->is_object()) return std::nullopt;
  auto database = found->find("database");
  auto change = found->find("change");
  // A floating or string change counts as damaged and gives nullopt rather than a converted
  // number.
  if (database == found->end() || !database->is_string() || change == found->end() || !change->is_number_integer())
    return std::nullopt;
  return ChangeMark{database->get<std::string>(), change->get<std::int64_t>()};
}

}  // namespace velmora::backtest::stage
