// The store update: the re-read rows joined with the stored ones; only the rows and columns that can change
// are derived again, and every dataset is written as its stored rows followed by the new ones.

#include "update/update_run.h"

#include <thread>

#include "source/read_observations.h"
#include "stage/absent_indexes.h"
#include "store_base/extended_file.h"
#include "update/reread_start.h"
#include "update/split_state.h"
#include "update/stored_metadata.h"
#include "stage/update_basis.h"
#include "update/stored_state.h"
#include "update/update_clock.h"
#include "messages/update.h"
#include "update/update_writes.h"
#include "update/window_derivation.h"
#include "update/window_read.h"
#include "velmora/backtest/store_helpers.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"
#include "velmora/factor_service.h"
#include "velmora/interruption.h"
#include "velmora/store_writing.h"
#include "stage/data_warnings.h"
#include "stage/workflow_progress.h"

namespace velmora::backtest::update {

namespace {

// Reading the store, reading the factor service, deriving and writing.
constexpr std::size_t UPDATE_STEPS = 3;

}  // namespace

StoreUpdate run_update(const BinaryPreparedDataStore& store, const StoreUpdateOptions& options,
                       const NewRowsCheck& check_new_rows) {
  stage::WorkflowProgress progress(options.progress, options.step_progress, UPDATE_STEPS);
  auto say = [&](const std::string& text) { progress.say(text); };
  // Held from the metadata read to the write, so that no other writer changes the store in between.
  // Running for its whole call: a request made at any point of it stops it, and the builds and writes it
  // runs inside do not clear that request as work of their own would.
  const InterruptibleRun run;
  StoreWritingScope scope(store.store_dir(), options.lock);
  source::ReadObservations seen;
  source::ObservedReads observed(&seen);
  const Value metadata = store.load_metadata();
  const Value* meta = metadata.contains("meta") && metadata["meta"].is_object() ? &metadata["meta"] : nullptr;
  const std::string* stored_start = meta ? text_entry(*meta, "start_date") : nullptr;
  const std::string* stored_end = meta ? text_entry(*meta, "end_date") : nullptr;
  if (!stored_start || !stored_end || !metadata.contains("datasets") || !metadata["datasets"].is_object())
    throw ValueError(messages::no_range_to_update(store.store_dir()));

  StoreUpdate result;
  result.start_date = *normalize_yyyymmdd(*stored_start);
  result.old_end_date = *normalize_yyyymmdd(*stored_end);
  result.end_date = *normalize_yyyymmdd(options.end_date);
  if (result.end_date < result.old_end_date)
    throw ValueError(messages::end_before_store_end(result.end_date, result.old_end_date));
  // The service's change mark, taken before any read: what changes after it is the next update's.
  const std::shared_ptr<FactorService> service = get_instance();
  const std::optional<ChangeMark> mark = service->change_mark();
  std::string from;
  if (options.from_date) {
    from = *normalize_yyyymmdd(*options.from_date);
  } else {
    RereadStart start = reread_start(metadata, result.start_date, *service, mark, options.reread_days);
    from = std::move(start.from);
    result.reread_reason = std::move(start.reason);
    result.record_note = std::move(start.note);
    if (!result.reread_reason.empty()) say(result.reread_reason);
  }
  // The store's last day with data, once the update is done: read back from what was written.
  auto succeeded = [&](StoreUpdate& done, bool written) {
    done.data_end_date = last_close_date(written ? store.load_metadata() : metadata);
    scope.succeeded();
    progress.finish();
  };
  if (from > result.end_date && options.from_date)
    throw ValueError(messages::from_after_end(from, result.end_date));
  const std::string* permission_rule = meta ? text_entry(*meta, PERMISSION_RULE_KEY) : nullptr;
  const bool old_permissions = !permission_rule || *permission_rule != PERMISSION_RULE;
  const bool nothing_to_read = from > result.end_date;
  if (nothing_to_read) {
    result.end_date = result.old_end_date;  // nothing after the store's last close to read
    if (!old_permissions) {
      succeeded(result, false);
      return result;
    }
  }
  result.reread_from = from;
  const BuildRange range(result.start_date, result.end_date);

  const std::vector<std::string> component_names = update_components(metadata);
  const std::vector<std::string> declared_absent = stage::store_declared_absent(metadata);
  const bool masks_complete = check_components(metadata, component_names);
  const bool extendable = stage::has_update_basis(metadata) && masks_complete;
  if (!extendable || from <= result.start_date) {
    const std::string reason = !extendable ? messages::rebuild_without_basis(result.start_date, result.end_date)
                                           : messages::rebuild_whole_range(result.start_date, result.end_date);
    result = reread_whole_range(store, scope.lock(), metadata, range, result, reason, seen, options.strict,
                                 check_new_rows, say);
    succeeded(result, true);
    return result;
  }

  progress.begin(0, messages::READING_STORE);
  auto started = Clock::now();
  const StoredState stored = read_stored_state(store, metadata, component_names);
  result.timings.read_store = seconds_since(started);

  // The stored files are read while the factor service is: the rows an extension derives again and the
  // copies of the stored rows then find them in memory. The update's own work stays on this thread, where
  // its reads report their observations; the prefetch is joined on every way out.
  const std::jthread prefetching([&] { store_extension::prefetch_named_files(store.store_dir(), metadata); });

  WindowRead window = nothing_read();
  if (!nothing_to_read) {
    progress.begin(1, messages::reading_source(from, result.end_date));
    started = Clock::now();
    const std::string benchmark_from = benchmark_read_start(stored.benchmarks, from, result.start_date);
    window = read_window(BuildRange(from, result.end_date), BuildRange(benchmark_from, result.end_date),
                         component_names, declared_absent);
    result.timings.read_source = seconds_since(started);
  }
  result.warnings = stage::window_warnings(seen, window.sources);
  stage::refuse_when_strict(options.strict, result.warnings);

  progress.begin(2, messages::DERIVING);
  started = Clock::now();
  const Split split = split_state(stored, window, range, from, component_names, declared_absent);
  check_masks(split, component_names);
  if (!old_permissions && same_as_stored(stored, split, from, component_names)) {
    result.timings.derive = seconds_since(started);
    result.end_date = result.old_end_date;
    succeeded(result, false);
    return result;
  }
  result.outcome = StoreUpdate::Outcome::extended;
  if (old_permissions) {
    say(messages::REDERIVING_PERMISSIONS);
    result.permissions_rederived = true;
  }
  std::optional<WindowDerivation> derived;
  if (!old_permissions && split.whole_masks.empty() && extension_entries_complete(metadata, component_names))
    derived = derive_window(stored.sources, split.sources, from);
  result.timings.derive = seconds_since(started);
  if (derived) {
    write_extension(store, metadata, range, split, *derived, component_names, mark, options.strict, check_new_rows,
                    result, say);
  } else {
    derive_whole_range(store, scope.lock(), metadata, range, split, component_names, mark, options.strict,
                       check_new_rows, result, say);
  }
  succeeded(result, true);
  return result;
}

}  // namespace velmora::backtest::update
