/*
 * Turns what a workflow's reads observed into DataWarnings and decides what happens to them.
 * reads() lists first the required factors without a usable row, each with one reason. After them
 * come every other observed factor's dropped rows and shared keys, then the empty benchmarks. The
 * three public builders differ only in how usability is judged and whether required factors are
 * checked. refuse_when_strict throws under strict; otherwise it passes the list to the innermost
 * WarningsBeforeWrite handler, kept as a thread-local stack that constructors push and destructors
 * pop.
 */
#include "stage/data_warnings.h"

#include <algorithm>
#include <set>

#include "messages/workflow.h"
#include "stage/update_basis.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest {

namespace {

// At most this many ids are named for one shared instrument key.
constexpr std::size_t IDS_NAMED = 3;

// Why `factor` has no usable row, from what its reads saw.
DataWarning unusable_factor(const std::string& factor, const source::FactorObservation* seen) {
  using messages::unusable_factor;
  // Reasons are tried in order and the first present wins: no value column, then unparsable
  // values, then unparsable dates, then plain no rows, which is also the reason when there is no
  // observation at all.
  if (seen && seen->columns_without_value)
    return {"no_value_column", factor, unusable_factor(factor, messages::no_value_column(*seen->columns_without_value))};
  if (seen && seen->unparsable_values)
    return {"no_parsable_value", factor,
            unusable_factor(factor, messages::no_parsable_value(seen->unparsable_values, seen->value_example))};
  // Unparsable dates share the no_parsable_value code with unparsable values; only the message
  // differs.
  if (seen && seen->unparsable_dates)
    return {"no_parsable_value", factor,
            unusable_factor(factor, messages::no_parsable_date(seen->unparsable_dates, seen->date_example))};
  return {"no_rows", factor, unusable_factor(factor, messages::NO_ROWS)};
}

// What the reads of `factor` dropped or overwrote.
void dropped_rows(const std::string& factor, const source::FactorObservation& seen, std::vector<DataWarning>& out) {
  using messages::factor_reads;
  if (seen.unparsable_dates)
    out.push_back({"unparsable_rows", factor,
                   factor_reads(factor, messages::unparsable_dates(seen.unparsable_dates, seen.date_example))});
  if (seen.unparsable_values)
    out.push_back({"unparsable_rows", factor,
                   factor_reads(factor, messages::unparsable_values(seen.unparsable_values, seen.value_example))});
  if (seen.repeated_pairs)
    out.push_back({"repeated_rows", factor, factor_reads(factor, messages::repeated_pairs(seen.repeated_pairs))});
  // A key can repeat after ReadObservations::add appends shared keys, so each key is named once,
  // with the ids of its first entry.
  std::set<std::string> named;
  for (const auto& [key, ids] : seen.shared_keys) {
    if (!named.insert(key).second) continue;
    out.push_back({"shared_instrument_key", factor,
                   factor_reads(factor, messages::shared_instrument_key(key, messages::first_of(ids, IDS_NAMED)))});
  }
}

// The warnings of the reads, with `usable(factor)` telling whether a required factor ended with rows.
template <typename Usable>
std::vector<DataWarning> reads(const source::ReadObservations& seen, bool required_count, Usable usable) {
  std::vector<DataWarning> out;
  // A copy taken under the observations' lock, so the loops below need no lock.
  const OrderedMap<source::FactorObservation> factors = seen.factors();
  std::set<std::string> unusable;
  // Required factors are checked in REQUIRED_FACTOR_NAMES order, so their warnings lead the list.
  if (required_count) {
    for (const auto& factor : REQUIRED_FACTOR_NAMES) {
      if (usable(factor)) continue;
      unusable.insert(factor);
      out.push_back(unusable_factor(factor, factors.find(factor)));
    }
  }
  for (const auto& [factor, observation] : factors) {
    if (unusable.count(factor)) continue;  // said already, with its reason
    dropped_rows(factor, observation, out);
  }
  for (const auto& [name, reason] : seen.empty_benchmarks())
    out.push_back({"empty_benchmark", name, messages::empty_benchmark(name, reason)});
  return out;
}

const WideMatrix* source_matrix(const Payload& payload, const std::string& factor) {
  // Source datasets are found through their payload key. Other factors fall back to the update
  // basis, and null comes back when neither holds the factor.
  for (const auto& [name, key] : stage::source_datasets())
    if (name == factor) return payload.data.find_matrix(key);
  return payload.update_basis.find(factor);
}

// Null, or a matrix with no rows or no columns, counts as having no rows.
bool has_rows(const WideMatrix* matrix) { return matrix && matrix->rows() > 0 && matrix->cols() > 0; }

}  // namespace

namespace stage {

std::vector<DataWarning> payload_warnings(const source::ReadObservations& seen, const Payload& payload) {
  std::vector<DataWarning> out =
      reads(seen, true, [&](const std::string& factor) { return has_rows(source_matrix(payload, factor)); });
  // Non-matrix entries are skipped; every matrix without rows or columns gives one empty_dataset
  // warning with its shape.
  for (const auto& [key, entry] : payload.data) {
    const WideMatrix* matrix = std::get_if<WideMatrix>(&entry);
    if (!matrix || has_rows(matrix)) continue;
    out.push_back({"empty_dataset", key, messages::empty_dataset(key, matrix->rows(), matrix->cols())});
  }
  return out;
}

std::vector<DataWarning> window_warnings(const source::ReadObservations& seen, const MatrixMap& sources) {
  auto usable = [&](const std::string& factor) { return has_rows(sources.find(factor)); };
  // When no required factor has rows, the window may just hold no new date, so none is reported
  // unusable. For example, if one of three required factors has rows, the other two are reported.
  const bool any_rows = std::any_of(REQUIRED_FACTOR_NAMES.begin(), REQUIRED_FACTOR_NAMES.end(), usable);
  return reads(seen, any_rows, usable);
}

std::vector<DataWarning> read_warnings(const source::ReadObservations& seen) {
  // Every factor counts as usable and required factors are not checked, leaving only dropped rows
  // and empty benchmarks.
  return reads(seen, false, [](const std::string&) { return true; });
}

void refuse_when_strict(bool strict, const std::vector<DataWarning>& warnings) {
  // Under strict the throw comes before any handler sees the warnings.
  if (strict && !warnings.empty()) throw DataWarningsError(warnings);
  // An empty list never reaches a handler.
  WarningsBeforeWrite::hand_over(warnings);
}

}  // namespace stage

DataWarningsError::DataWarningsError(std::vector<DataWarning> warnings)
    : VelmoraError(messages::refused_under_strict(warnings.size(), messages::DATA_WARNING) +
                   (warnings.empty() ? "" : messages::the_first(warnings.front().message))),
      warnings_(std::move(warnings)) {}

DataWarningsError::~DataWarningsError() = default;

namespace {
thread_local const WarningsBeforeWrite* innermost_handler = nullptr;
}  // namespace

// Each instance makes itself the thread's innermost handler and remembers the one it hides.
WarningsBeforeWrite::WarningsBeforeWrite(Handler handler) : handler_(std::move(handler)), outer_(innermost_handler) {
  innermost_handler = this;
}

// Restores the hidden handler, so instances must end in reverse order of construction, as scoped
// objects do.
WarningsBeforeWrite::~WarningsBeforeWrite() { innermost_handler = outer_; }

void WarningsBeforeWrite::hand_over(const std::vector<DataWarning>& warnings) {
  // Only the innermost handler is called, and only when it holds a function; outer handlers never
  // see the warnings.
  if (!warnings.empty() && innermost_handler && innermost_handler->handler_) innermost_handler->handler_(warnings);
}

}  // namespace velmora::backtest
