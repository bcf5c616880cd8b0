/*
 * Writes an updated store in one of three ways, each under the writer lock the caller holds. The
 * two whole-range paths build a full Payload and pass it to write_payload, which runs the new-rows
 * check and the store's write. The extension path instead gathers every dataset's new rows and the
 * basis rows, records what columns and dates they add, and hands them with fresh meta to
 * write_extended_store. Each path records timings, additions and dates in the caller's
 * StoreUpdate.
 */
#include "update/update_writes.h"

#include "messages/workflow.h"
#include "stage/absent_indexes.h"
#include "stage/change_mark_meta.h"
#include "stage/payload_stage.h"
#include "store_base/extended_file.h"
#include "update/additions.h"
#include "update/row_join.h"
#include "update/update_clock.h"
#include "velmora/backtest/rebuild.h"
#include "velmora/backtest/store_helpers.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"
#include "stage/data_warnings.h"

namespace velmora::backtest::update {

using stage::store_declared_absent;

namespace {

// The one place where the update writes a whole payload: the data files, then the metadata switched to
// them by atomic rename (the store's write), checked before the switch. REQUIRES: the caller holds the
// store's writer lock, `held`.
void write_payload(const BinaryPreparedDataStore& store, const StoreWriterLock& held, const Payload& payload,
                   bool strict, const NewRowsCheck& check_new_rows, StoreUpdate& result, const Say& say) {
  say(messages::WRITING);
  auto started = Clock::now();
  // The check runs before the write and its outcome is passed to it. It covers rows from
  // result.reread_from on and fills result.check.
  store.write(payload, held, check_new_rows(store.store_dir(), result.reread_from, strict, result.check));
  result.timings.write = seconds_since(started);
  // Takes the end date the payload's meta records, keeping the previous one when the meta has
  // none.
  result.end_date = payload.meta.value("end_date", result.end_date);
}

}  // namespace

StoreUpdate reread_whole_range(const BinaryPreparedDataStore& store, const StoreWriterLock& held,
                               const Value& metadata, const BuildRange& range, StoreUpdate result,
                               const std::string& reason, const source::ReadObservations& seen, bool strict,
                               const NewRowsCheck& check_new_rows, const Say& say) {
  say(reason);
  result.outcome = StoreUpdate::Outcome::rebuilt;
  result.rebuild_reason = reason;
  // The whole range is read again, so the new-rows check covers every row from the store's start.
  result.reread_from = result.start_date;
  auto started = Clock::now();
  Payload payload = stage::build_payload(range, true, "updated_at", store_declared_absent(metadata));
  keep_store_components(range, metadata, payload);
  stage::record_declared_absent(payload.meta, store_declared_absent(metadata));
  // Building the payload both reads and derives; all of that time is counted as reading the
  // source.
  result.timings.read_source = seconds_since(started);
  result.warnings = stage::payload_warnings(seen, payload);
  stage::refuse_when_strict(strict, result.warnings);
  // Additions are recorded from the payload before the write, so they are filled even when a
  // strict check refuses it.
  record_additions(metadata, payload, result);
  write_payload(store, held, payload, strict, check_new_rows, result, say);
  return result;
}

void derive_whole_range(const BinaryPreparedDataStore& store, const StoreWriterLock& held, const Value& metadata,
                        const BuildRange& range, const Split& split, const std::vector<std::string>& component_names,
                        const std::optional<ChangeMark>& mark, bool strict, const NewRowsCheck& check_new_rows,
                        StoreUpdate& result, const Say& say) {
  // The caller has already set timings.derive for splitting the state, so this time is added to
  // it, not assigned.
  auto started = Clock::now();
  SourceData joined;
  joined.source = joined_sources(split.sources);
  joined.component_matrices = joined_masks(split, component_names);
  joined.benchmark_dict = split.benchmarks;
  joined.component_names = component_names;
  // The joined sources and masks cover the whole range, so the payload is derived as a fresh build
  // would derive it.
  Payload payload = stage::payload_from_sources(range, joined, "updated_at");
  stage::record_change_mark(payload.meta, mark);
  stage::record_declared_absent(payload.meta, store_declared_absent(metadata));
  result.timings.derive += seconds_since(started);
  record_additions(metadata, payload, result);
  write_payload(store, held, payload, strict, check_new_rows, result, say);
}

void write_extension(const BinaryPreparedDataStore& store, const Value& metadata, const BuildRange& range,
                     const Split& split, const WindowDerivation& window,
                     const std::vector<std::string>& component_names, const std::optional<ChangeMark>& mark,
                     bool strict, const NewRowsCheck& check_new_rows, StoreUpdate& result, const Say& say) {
  using store_extension::DatasetExtension;
  const std::string& from = window.recompute_from;
  const Value& datasets = metadata["datasets"];
  std::vector<DatasetExtension> extended;
  // Each base matrix's new rows are its tail rows from the recompute start on. A changed matrix is
  // passed only when some source gained columns for that key; otherwise it is null.
  for (const auto& [key, dtype] : BASE_MATRIX_DTYPE) {
    const Labels& changed_columns = window.changed_columns.at(key);
    const WideMatrix* changed = changed_columns.empty() ? nullptr : &window.changed.at(key);
    extended.push_back({key, &datasets[key], dtype, from, rows_from(window.tail.at(key), from), changed,
                        &changed_columns});
  }
  for (const auto& name : component_names) {
    const std::string key = component_dataset_key(name);
    const WideMatrix& kept = part_or_empty(split.kept_masks, name);
    const WideMatrix& reread = part_or_empty(split.reread_masks, name);
    // Masks are not derived again: the kept rows from `from` on are joined with the re-read ones
    // over the union of their columns.
    WideMatrix new_rows = join_over(rows_from(kept, from), reread, joined_columns(kept, reread));
    extended.push_back({key, &datasets[key], FLOAT_STORAGE_DTYPE, from, std::move(new_rows), nullptr, nullptr});
  }
  std::vector<DatasetExtension> basis;
  for (const auto& [name, entry] : store_extension::update_basis_entries(metadata)->items()) {
    basis.push_back({name, &entry, FLOAT_STORAGE_DTYPE, from, rows_from(window.tail_sources.at(name), from),
                     nullptr, nullptr});
  }

  // The column labels of every new-row matrix, together with the close rows' dates, tell
  // record_additions which columns and dates the update adds.
  std::vector<const Labels*> columns;
  const Labels* close_dates = nullptr;
  for (const auto& extension : extended) {
    columns.push_back(&extension.new_rows.column_labels());
    if (extension.key == "close_price") close_dates = &extension.new_rows.row_labels();
  }
  for (const auto& extension : basis) columns.push_back(&extension.new_rows.column_labels());
  record_additions(metadata, *close_dates, columns, result);

  say(messages::WRITING);
  auto started = Clock::now();
  Value meta = stage::assemble_meta(range, component_names, "updated_at");
  stage::record_change_mark(meta, mark);
  stage::record_declared_absent(meta, store_declared_absent(metadata));
  // The benchmark series is written whole. The returned count is how many stored files were
  // copied.
  result.files_copied = store_extension::write_extended_store(
      store, std::move(meta), extended, basis, split.benchmarks,
      check_new_rows(store.store_dir(), result.reread_from, strict, result.check));
  result.timings.write = seconds_since(started);
  result.recomputed_from = from;
}

}  // namespace velmora::backtest::update
