/*
 * Turns what the factor reads observed into data warnings, each holding a kind, the name it is
 * about and a message. The shared reads() reports each required factor that ended without rows
 * once, giving the first reason found. It then reports what the reads of every other observed
 * factor dropped or overwrote, and then each empty benchmark. payload_warnings, window_warnings
 * and read_warnings differ in whether and how required factors count as usable; payload_warnings
 * also reports empty datasets.
 */
#include "workflow/data_warnings.h"

#include <algorithm>
#include <set>

#include "stage/update_basis.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest {

namespace {

// At most this many ids are named for one shared instrument key.
constexpr std::size_t IDS_NAMED = 3;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string joined(const std::vector<std::string>& texts, std::size_t at_most) {
  std::string out;
  // Names at most `at_most` texts and then the total: {a, b, c, d} with 3 gives "a, b, c, ... (4
  // in all)".
  for (std::size_t i = 0; i < texts.size() && i < at_most; ++i) out += (i ? ", " : "") + texts[i];
  if (texts.size() > at_most) out += ", ... (" + std::to_string(texts.size()) + " in all)";
  return out;
}

// Why `factor` has no usable row, from what its reads saw.
DataWarning unusable_factor(const std::string& factor, const source::FactorObservation* seen) {
  const std::string head = "factor " + quoted(factor) + " has no usable row: ";
  // The reasons are tried in this order and only the first one found is reported; a factor the
  // reads never saw falls through to no_rows.
  if (seen && seen->columns_without_value)
    return {"no_value_column", factor,
            head + "its answer has no value column among the columns seen (" +
                joined(*seen->columns_without_value, 12) + ")"};
  if (seen && seen->unparsable_values)
    return {"no_parsable_value", factor,
            head + "none of its " + std::to_string(seen->unparsable_values) + " values parses as a number (e.g. " +
                quoted(seen->value_example) + ")"};
  if (seen && seen->unparsable_dates)
    return {"no_parsable_value", factor,
            head + "none of its " + std::to_string(seen->unparsable_dates) + " dates parses (e.g. " +
                quoted(seen->date_example) + ")"};
  return {"no_rows", factor, head + "the factor service answered no rows for it"};
}

// What the reads of `factor` dropped or overwrote.
void dropped_rows(const std::string& factor, const source::FactorObservation& seen, std::vector<DataWarning>& out) {
  const std::string head = "factor " + quoted(factor) + ": ";
  if (seen.unparsable_dates)
    out.push_back({"unparsable_rows", factor,
                   head + std::to_string(seen.unparsable_dates) + " rows dropped because their date did not parse (e.g. " +
                       quoted(seen.date_example) + ")"});
  if (seen.unparsable_values)
    out.push_back({"unparsable_rows", factor,
                   head + std::to_string(seen.unparsable_values) +
                       " rows dropped because their value did not parse as a number (e.g. " +
                       quoted(seen.value_example) + ")"});
  if (seen.repeated_pairs)
    out.push_back({"repeated_rows", factor,
                   head + std::to_string(seen.repeated_pairs) +
                       " (instrument, date) pairs were answered more than once; the last row of each stood"});
  std::set<std::string> named;
  for (const auto& [key, ids] : seen.shared_keys) {
    // A key listed more than once in shared_keys is reported only the first time.
    if (!named.insert(key).second) continue;
    out.push_back({"shared_instrument_key", factor,
                   head + "distinct ids fall on the one instrument key " + key + " (" + joined(ids, IDS_NAMED) +
                       "); their rows were merged"});
  }
}

// The warnings of the reads, with `usable(factor)` telling whether a required factor ended with rows.
template <typename Usable>
std::vector<DataWarning> reads(const source::ReadObservations& seen, bool required_count, Usable usable) {
  std::vector<DataWarning> out;
  const OrderedMap<source::FactorObservation> factors = seen.factors();
  std::set<std::string> unusable;
  if (required_count) {
    for (const auto& factor : REQUIRED_FACTOR_NAMES) {
      if (usable(factor)) continue;
      unusable.insert(factor);
      // find gives null for a factor the reads never saw, and unusable_factor then reports
      // no_rows.
      out.push_back(unusable_factor(factor, factors.find(factor)));
    }
  }
  for (const auto& [factor, observation] : factors) {
    if (unusable.count(factor)) continue;  // said already, with its reason
    dropped_rows(factor, observation, out);
  }
  for (const auto& [name, reason] : seen.empty_benchmarks())
    out.push_back({"empty_benchmark", name, "benchmark series " + quoted(name) + " has no rows: " + reason});
  return out;
}

const WideMatrix* source_matrix(const Payload& payload, const std::string& factor) {
  // A factor that is a source dataset is looked up under its dataset key in the payload; every
  // other factor is looked up in the update basis.
  for (const auto& [name, key] : stage::source_datasets())
    if (name == factor) return payload.data.find_matrix(key);
  return payload.update_basis.find(factor);
}

// A null matrix, or one with no rows or no columns, has no rows to use.
bool has_rows(const WideMatrix* matrix) { return matrix && matrix->rows() > 0 && matrix->cols() > 0; }

}  // namespace

namespace workflow {

std::vector<DataWarning> payload_warnings(const source::ReadObservations& seen, const Payload& payload) {
  std::vector<DataWarning> out =
      reads(seen, true, [&](const std::string& factor) { return has_rows(source_matrix(payload, factor)); });
  for (const auto& [key, entry] : payload.data) {
    const WideMatrix* matrix = std::get_if<WideMatrix>(&entry);
    // Entries that are not matrices are skipped.
    if (!matrix || has_rows(matrix)) continue;
    out.push_back({"empty_dataset", key,
                   "dataset " + quoted(key) + " is empty (" + std::to_string(matrix->rows()) + " x " +
                       std::to_string(matrix->cols()) + ")"});
  }
  return out;
}

std::vector<DataWarning> window_warnings(const source::ReadObservations& seen, const MatrixMap& sources) {
  auto usable = [&](const std::string& factor) { return has_rows(sources.find(factor)); };
  // Required factors are checked only when the window has rows for at least one of them, so a
  // window with no rows at all does not report every required factor as unusable.
  const bool any_rows = std::any_of(REQUIRED_FACTOR_NAMES.begin(), REQUIRED_FACTOR_NAMES.end(), usable);
  return reads(seen, any_rows, usable);
}

std::vector<DataWarning> read_warnings(const source::ReadObservations& seen) {
  // There is no required-factor check: every factor counts as usable, so only dropped rows and
  // empty benchmarks are reported.
  return reads(seen, false, [](const std::string&) { return true; });
}

void refuse_when_strict(bool strict, const std::vector<DataWarning>& warnings) {
  // An empty list passes even under strict.
  if (strict && !warnings.empty()) throw DataWarningsError(warnings);
}

}  // namespace workflow

// The message gives the count, singular or plural, and then the first warning: two warnings read
// "refused to write under strict: 2 data warnings, the first: ...".
DataWarningsError::DataWarningsError(std::vector<DataWarning> warnings)
    : VelmoraError("refused to write under strict: " + std::to_string(warnings.size()) + " data warning" +
                   (warnings.size() == 1 ? "" : "s") + (warnings.empty() ? "" : ", the first: " + warnings.front().message)),
      warnings_(std::move(warnings)) {}

DataWarningsError::~DataWarningsError() = default;

}  // namespace velmora::backtest
