#pragma once

// What a store workflow (build, update, supplement) could not use of the factor service's answers, said
// beside its result instead of turning into an empty or NaN dataset without a word.
//
//   StoreBuild built = build_into_store(dir, {.start_date = "20240101", .end_date = "20241231"});
//   for (const DataWarning& w : built.warnings) std::cerr << "warning: " << w.message << "\n";
//
// The reads and the derivation behave as they always do (a factor without a usable row is an empty matrix,
// unparsable rows are dropped, the last of repeated rows stands); the warnings only observe them. With
// `strict` a workflow refuses to write when there is any warning: DataWarningsError, the store as it was.

#include <functional>
#include <string>
#include <vector>

#include "velmora/backtest/prepare_export.h"
#include "velmora/errors.h"

namespace velmora::backtest {

struct DataWarning {
  // What was observed, one of:
  //   "no_rows"               a required factor answered no row
  //   "no_value_column"       a factor's rows have no value column the reads know (subject: the factor)
  //   "no_parsable_value"     a required factor's rows hold no value or date that parses
  //   "unparsable_rows"       rows dropped because their date or value did not parse
  //   "repeated_rows"         (instrument, date) pairs answered more than once: the last row stood
  //   "shared_instrument_key" distinct ids that fall on one instrument key (the first six characters)
  //   "empty_dataset"         a dataset of the result has no rows or no columns
  //   "empty_benchmark"       a benchmark series without rows
  std::string kind;
  std::string subject;  // the factor, dataset or benchmark it concerns
  std::string message;  // one English sentence naming the subject, with a count and an example
};

// A strict workflow refused to write because of `warnings` (what() names how many and the first).
class VELMORA_PREPARE_EXPORT DataWarningsError : public VelmoraError {
 public:
  explicit DataWarningsError(std::vector<DataWarning> warnings);
  ~DataWarningsError() override;
  const std::vector<DataWarning>& warnings() const { return warnings_; }

 private:
  std::vector<DataWarning> warnings_;
};

// Hands the data warnings of every store workflow (build, update, supplement) that runs on this thread while
// this object lives to `handler`, at the last point before the workflow writes: after its warnings are
// known and a strict refusal was not due, before any file of the store changes. An exception the handler
// throws stops the workflow with the store as it was, so a front end can let its user turn a warning into
// a failure (Python's warnings filters). The handler is not called for a workflow without warnings; the
// warnings stay in the workflow's result all the same. Scopes nest: the innermost handler is called.
class VELMORA_PREPARE_EXPORT WarningsBeforeWrite {
 public:
  using Handler = std::function<void(const std::vector<DataWarning>&)>;
  explicit WarningsBeforeWrite(Handler handler);
  ~WarningsBeforeWrite();
  WarningsBeforeWrite(const WarningsBeforeWrite&) = delete;
  WarningsBeforeWrite& operator=(const WarningsBeforeWrite&) = delete;

  // Calls the innermost handler of this thread with `warnings` (not when they are empty or there is none).
  // REQUIRES: nothing of the store written yet.
  static void hand_over(const std::vector<DataWarning>& warnings);

 private:
  Handler handler_;
  const WarningsBeforeWrite* outer_;
};

}  // namespace velmora::backtest
