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

}  // namespace velmora::backtest
