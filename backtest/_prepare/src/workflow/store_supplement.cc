/*
 * Adds component masks to an existing store, over the store's own date range. It cleans the asked
 * names, holds a writing scope for the whole call and reads the range from the stored metadata. It
 * builds the masks while the reads are observed, reports data warnings (refusing under strict),
 * writes the masks and lists the names the store already held.
 */
#include "velmora/backtest/store_supplement.h"

#include <algorithm>

#include "velmora/backtest/builder.h"
#include "velmora/backtest/store.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"
#include "velmora/interruption.h"
#include "velmora/value.h"
#include "source/read_observations.h"
#include "stage/data_warnings.h"
#include "messages/workflow.h"

namespace velmora::backtest {

StoreSupplement supplement_store(const std::filesystem::path& store_dir, const std::vector<std::string>& component_names,
                                 const StoreSupplementOptions& options) {
  auto say = [&](const std::string& text) {
    if (options.progress) options.progress(text);
  };
  // The names go through parse_name_list, so blank names are dropped and the rest are stripped.
  const std::vector<std::string> names = parse_name_list(Value(component_names));
  // Running for its whole call: a request made at any point of it stops it, and the builds and writes it
  // runs inside do not clear that request as work of their own would.
  const InterruptibleRun run;
  StoreWritingScope scope(store_dir, options.lock);
  const BinaryPreparedDataStore store(store_dir, names);
  const Value metadata = store.load_metadata();
  const Value meta = metadata.value("meta", Value::object());
  // Without a stored range, nothing is read.
  if (!meta.contains("start_date") || !meta.contains("end_date"))
    throw VelmoraError(messages::no_store_range(store_dir.string()));

  say(messages::READING_MASKS);
  const GroupPreparedDataBuilder builder(meta["start_date"], meta["end_date"]);
  source::ReadObservations seen;
  // `observed` stays alive to the end of the call, so the mask reads below are recorded into
  // `seen`.
  source::ObservedReads observed(&seen);
  const MatrixMap masks = builder._component_matrices(names);
  StoreSupplement result;
  result.store = store_dir;
  result.warnings = stage::read_warnings(seen);
  // The refusal comes before the write is made.
  stage::refuse_when_strict(options.strict, result.warnings);
  say(messages::WRITING);
  result.added = store.add_component_matrices(masks, names, scope.lock());
  // The scope is marked as succeeded only after the write returns.
  scope.succeeded();
  for (const auto& name : names)
    if (std::find(result.added.begin(), result.added.end(), name) == result.added.end())
      result.already_present.push_back(name);
  return result;
}

}  // namespace velmora::backtest
