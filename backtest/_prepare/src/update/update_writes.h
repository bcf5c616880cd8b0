#pragma once

// The three ways an update writes the store, each holding the writer lock its caller took: the whole range
// read again (a store it cannot extend), the whole range derived from the stored and re-read rows, and the
// extension of every dataset by the rows derived again. Each fills in the result what it wrote and how long
// it took, and the check of the new rows (`check_new_rows`, from the re-read date on), made before the
// metadata names them: with `strict`, a check that finds an error refuses the write and the store stays as it was.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "source/read_observations.h"
#include "update/new_rows_check.h"
#include "update/split_state.h"
#include "update/window_derivation.h"
#include "velmora/backtest/build_range.h"
#include "velmora/backtest/store.h"
#include "velmora/backtest/update_result.h"
#include "velmora/factor_service.h"
#include "velmora/store_lock.h"
#include "velmora/value.h"

namespace velmora::backtest::update {

using Say = std::function<void(const std::string&)>;

// Reads the whole of `range` again as an incremental build, keeping the components supplemented into the
// store (`metadata`), and writes it. `reason` is said first and recorded in the result as the rebuild's.
// Refuses to write when `strict` and the reads have data warnings.
StoreUpdate reread_whole_range(const BinaryPreparedDataStore& store, const StoreWriterLock& held,
                               const Value& metadata, const BuildRange& range, StoreUpdate result,
                               const std::string& reason, const source::ReadObservations& seen, bool strict,
                               const NewRowsCheck& check_new_rows, const Say& say);

// Derives the whole updated range from `split` and writes it as a build over `range` would, the meta
// carrying the service's change `mark` taken before the reads.
void derive_whole_range(const BinaryPreparedDataStore& store, const StoreWriterLock& held, const Value& metadata,
                        const BuildRange& range, const Split& split, const std::vector<std::string>& component_names,
                        const std::optional<ChangeMark>& mark, bool strict, const NewRowsCheck& check_new_rows,
                        StoreUpdate& result, const Say& say);

// Writes the derived `window` into the store: each dataset's stored rows before the recomputed ones, then
// the new rows; the benchmark series whole; the meta of a build over `range`, carrying `mark`.
// REQUIRES: the caller holds the store's writer lock.
void write_extension(const BinaryPreparedDataStore& store, const Value& metadata, const BuildRange& range,
                     const Split& split, const WindowDerivation& window,
                     const std::vector<std::string>& component_names, const std::optional<ChangeMark>& mark,
                     bool strict, const NewRowsCheck& check_new_rows, StoreUpdate& result, const Say& say);

}  // namespace velmora::backtest::update
