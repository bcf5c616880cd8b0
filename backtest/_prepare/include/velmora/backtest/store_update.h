#pragma once

// Bringing an existing store up to a new end date at the cost of the new dates.
//
//   BinaryPreparedDataStore store("/data/store");
//   StoreUpdate update = update_store(store, {.end_date = "20240315"});
//
// The update reads from the factor service only the dates from the re-read start on and, for the
// benchmarks, from the last stored quote before it, whose close a return may be computed against. The
// re-read start is the day after the store's last close date (whatever end date it was last asked for), or
// earlier where stored days changed: a service that keeps a record of changes (a factor database written
// by this version) names the stored days changed since the store was written, and the update re-reads from
// the earliest (late rows of a stored day, late benchmark quotes, corrected history, changed memberships);
// for a service without a record it re-reads the last `reread_days` stored days and compares them with the
// store. `from_date` moves it back by hand. The store's meta keeps the service's change mark taken before
// the reads ("factor_changes"), which the next update starts from. Every
// earlier row comes from the store: the datasets hold the close, open, buy, sell and industry matrices
// and the membership masks as read, and the store's "update_basis" holds the source matrices that no
// dataset keeps as read (limit prices, split coefficients, dividends, suspensions).
//
// Its cost follows the new dates, not the store's length. It derives again only the rows that can change
// (the new ones, the last stored close date, which bounds the dividends, and the two stored dates before
// the new opens, which the forward-return rank looks ahead to) and, in the stored rows, only the columns of
// instruments that a source gained. Each dataset is then written as one sequential pass: its stored rows,
// copied by the kernel when its columns stay (their checksum taken from the store's records), followed by
// the new rows. When something else changes a stored row (a correction that drops an instrument, or an
// optional factor that gains or loses its data altogether), the update derives the whole range instead.
//
// The components supplemented into the store are read for the new dates like the built-in ones.
//
// Contract: when the factor service holds the same rows before the re-read start as when the store was
// written, the updated store equals, dataset for dataset and cell for cell, what build_incremental over
// [the store's start date, end date] writes into a fresh store after keeping the supplemented components
// (keep_store_components), meta in that build's form ("updated_at").
//
// A store without an update basis (written by an older version of this library, or downloaded) is rebuilt
// over its whole range, and the result says so. A store whose permission masks were derived by an older
// rule (its meta names no PERMISSION_RULE) has the whole range derived again from its basis, even when no
// row is new, and the result says so too. An update that changes no row (no new data, nothing
// corrected) writes nothing. Writing follows the store's own safety rules: new files, then the metadata by
// atomic rename, so a killed update leaves the old or the new store; the writer lock keeps other writers out
// from the first read of the metadata to the last write.

#include "velmora/backtest/prepare_export.h"
#include "velmora/backtest/store.h"
#include "velmora/backtest/store_check.h"
#include "velmora/backtest/update_result.h"

namespace velmora::backtest {

// Updates `store` through the factor service installed with set_instance(), holding the store's writer lock
// throughout (taken once, as `options.lock` says: StoreLockedError when another process holds it, unless
// told to wait). Throws ValueError for an
// unreadable date, an end date before the store's end date, or a store without metadata or start date;
// ValueError as a build does when a membership factor has no data; errors of the service and the store
// pass through. On any failure the store is left as it was.
VELMORA_PREPARE_EXPORT StoreUpdate update_store(const BinaryPreparedDataStore& store,
                                                const StoreUpdateOptions& options);

}  // namespace velmora::backtest
