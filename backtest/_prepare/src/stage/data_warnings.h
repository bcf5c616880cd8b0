#pragma once

// The data warnings of a workflow (velmora/backtest/data_warnings.h), made of what its reads observed and
// of what it is about to write.

#include <vector>

#include "source/read_observations.h"
#include "velmora/backtest/source_data.h"
#include "velmora/backtest/data_warnings.h"
#include "velmora/backtest/payload.h"

namespace velmora::backtest::stage {

// The warnings of a payload that was built (or derived again) under `seen`: the reads' dropped and
// repeated rows, the required factors without a usable row, empty benchmark series and empty datasets.
std::vector<DataWarning> payload_warnings(const source::ReadObservations& seen, const Payload& payload);

// The warnings of an update's re-read window, whose `sources` are the build inputs as read (an empty matrix
// for a factor without rows): a required factor without a usable row counts only while another one has
// rows, since a window may hold no new date at all.
std::vector<DataWarning> window_warnings(const source::ReadObservations& seen, const MatrixMap& sources);

// The warnings of reads alone (a supplement's membership reads).
std::vector<DataWarning> read_warnings(const source::ReadObservations& seen);

// REQUIRES: nothing written yet. Throws DataWarningsError when `strict` and there is a warning; else hands
// the warnings to this thread's WarningsBeforeWrite handler, whose exception passes to the caller.
void refuse_when_strict(bool strict, const std::vector<DataWarning>& warnings);

}  // namespace velmora::backtest::stage
