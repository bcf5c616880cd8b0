/*
 * Connects a pivot's report to the read observations. value_codes encodes a text or mixed value
 * column and flags each distinct text that parse_number rejects. observe_pivot points a PivotInput
 * at a report and at those flags so the pivot can count what it drops. observation_of then turns
 * the filled report into a FactorObservation, spelling its examples from distinct values. The
 * input keeps pointers to the report and to the unparsable flags, so both must outlive the pivot's
 * run.
 */
#include "source/pivot_observation.h"

#include <map>
#include <set>

#include "source/distinct_values.h"

namespace velmora::backtest::source {

namespace {

// A distinct value as the user wrote it (a text as it is, a number as Python prints it).
std::string text_of(const EncodedColumn& column, std::int32_t code) {
  // A negative code gives the empty text instead of indexing distinct.
  if (code < 0) return {};
  // A one-entry column lets distinct_texts spell just this value, so its first text is the one
  // wanted.
  EncodedColumn one;
  one.distinct = {column.distinct[static_cast<std::size_t>(code)]};
  return distinct_texts(one).front();
}

}  // namespace

ValueCodes value_codes(const Column& values) {
  ValueCodes codes;
  // Numeric columns leave the codes empty, and observe_pivot then gives the pivot no value codes.
  if (values.type() != ColumnType::text && values.type() != ColumnType::variant) return codes;
  codes.encoded = values.encode();
  codes.unparsable.reserve(codes.encoded.distinct.size());
  for (const Cell& cell : codes.encoded.distinct) {
    const std::string* text = std::get_if<std::string>(&cell);
    // There is one flag per distinct value, in distinct order, so a value code indexes its flag
    // directly; non-text cells are never flagged.
    codes.unparsable.push_back(text != nullptr && !parse_number(*text));
  }
  return codes;
}

void observe_pivot(PivotInput& input, PivotReport& report, const ValueCodes& codes) {
  input.report = &report;
  // The report is attached even without value codes, so a numeric value column still has its other
  // counts recorded.
  if (!codes.encoded.codes) return;
  input.value_codes = *codes.encoded.codes;
  input.unparsable_values = &codes.unparsable;
}

FactorObservation observation_of(const PivotReport& report, const TableTexts& table, const ValueCodes& values) {
  FactorObservation seen;
  seen.unparsable_dates = report.unparsable_dates;
  seen.date_example = text_of(*table.dates, report.date_example);
  seen.unparsable_values = report.unparsable_values;
  if (values.encoded.codes) seen.value_example = text_of(values.encoded, report.value_example);
  seen.repeated_pairs = report.repeated_pairs;
  // Groups by label the ids of every key code the pivot used, and the set sorts them and drops
  // duplicates. For example, codes 0 and 2 both labelled K with ids a and b give K → {a, b}, a
  // shared key; unlabelled codes are skipped.
  std::map<std::string, std::set<std::string>> ids_of_key;
  // key_labels and key_texts must hold at least one entry per element of key_codes_used.
  for (std::size_t code = 0; code < report.key_codes_used.size(); ++code) {
    const auto& label = (*table.key_labels)[code];
    if (report.key_codes_used[code] && label) ids_of_key[*label].insert((*table.key_texts)[code]);
  }
  for (auto& [key, ids] : ids_of_key)
    if (ids.size() > 1) seen.shared_keys.emplace_back(key, std::vector<std::string>(ids.begin(), ids.end()));
  return seen;
}

}  // namespace velmora::backtest::source
