#pragma once

// What an update of a store (store_update.h) is asked and what it answers: its options, the seconds of its
// stages and the result, with the check of the rows it wrote (check_result.h).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/backtest/check_result.h"
#include "velmora/backtest/data_warnings.h"
#include "velmora/backtest/step_progress.h"
#include "velmora/store_writing.h"

namespace velmora::backtest {

struct StoreUpdateOptions {
  // The new end date, in any form normalize_yyyymmdd accepts.
  std::string end_date;
  // Re-read the factor service from this date on (corrections of history); nothing: from the day after
  // the store's last close date. A date at or before the store's start date re-reads the whole range.
  std::optional<std::string> from_date;
  // Called with a short text before each stage ("reading the factor service from 20240311", ...).
  std::function<void(const std::string&)> progress;
  // Whether to wait for another writer of the store (velmora/store_writing.h).
  StoreLockOptions lock;
  // Refuse to write when the reads have any data warning (DataWarningsError), or when the check of the new
  // rows finds an error (StoreCheckError, carrying the check): either way the store as it was.
  bool strict = false;
  // For a factor service that keeps no record of changes: the stored days read again and compared with the
  // store, counted back from its last close (0: none). Ignored with `from_date` or a service with a record.
  std::size_t reread_days = 5;
  // Called with (done, total) steps beside `progress` (velmora/backtest/step_progress.h): three steps,
  // reading the store, reading the factor service, deriving and writing. An update with nothing to read
  // or derive counts the steps it skips done.
  StepProgress step_progress = nullptr;
};

// Seconds spent in each stage of an update.
struct StoreUpdateTimings {
  double read_store = 0;    // the stored rows, mapped from the store's files
  double read_source = 0;   // the factor service reads of the re-read range and the benchmarks
  double derive = 0;        // splitting stored and re-read rows, deriving what changes
  double write = 0;         // writing the new files (copies of the stored rows and the new ones), the metadata
                            // and the manifest
};

struct StoreUpdate {
  enum class Outcome {
    unchanged,  // no row changed: nothing was written
    extended,   // stored rows joined with the re-read ones and written
    rebuilt,    // the whole range was read again (no update basis in the store, or a re-read from its start)
  };
  Outcome outcome = Outcome::unchanged;
  std::string start_date;      // the store's start date, "YYYYMMDD"
  std::string old_end_date;    // its end date before the update
  std::string end_date;        // its end date now, as requested (the old one when unchanged)
  std::string data_end_date;   // its last day with data now (the last date of its close matrix), "YYYYMMDD"
  std::string reread_from;     // first date read again from the factor service
  std::string rebuild_reason;  // why the whole range was read again (rebuilt only), as progress said it
  // Why the re-read starts before the day after the store's last close without a `from_date`: the stored
  // days the service's record says changed, or the window of a service without a record; empty otherwise.
  std::string reread_reason;
  // Said once by a factor database that keeps no record of changes; empty otherwise.
  std::string record_note;
  // Dates of the close matrix that the store did not hold before, ascending.
  std::vector<std::string> added_dates;
  // Instruments that no dataset of the store held before, ascending.
  std::vector<std::string> added_instruments;
  // An extension derives again only the rows from this date on (and, in the rows before it, the columns
  // of instruments that a source gained); empty when it derived the whole range.
  std::string recomputed_from;
  // Data files whose stored rows were copied as they were rather than written anew.
  std::size_t files_copied = 0;
  // The store's permission masks had been derived by an older rule and were derived again.
  bool permissions_rederived = false;
  // What the reads could not use of the service's answers (for a re-read window, a required factor without
  // rows counts only when another one has rows).
  std::vector<DataWarning> warnings;
  // After a write: the store checked by the market's rules (store_check.h), findings reported from the
  // first re-read date on. The check runs on the new files before the metadata names them, so a strict
  // update refuses rows in error. Nothing when nothing was written, or when the check itself failed.
  std::optional<StoreCheck> check;
  StoreUpdateTimings timings;
};

}  // namespace velmora::backtest
