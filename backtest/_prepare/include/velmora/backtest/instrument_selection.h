#pragma once

// A loaded payload narrowed to some instruments, for a reader that needs only those columns.
//
//   Payload few = select_instruments(*store.load(), {"000001", "600000.XSHG"});

#include <string>
#include <vector>

#include "velmora/backtest/payload.h"
#include "velmora/backtest/prepare_export.h"

namespace velmora::backtest {

// Every matrix of `payload` with only the columns of `instruments`, in their order, its cell type kept (a
// matrix that lacks one of them has NaN there, false in a bool matrix); the benchmark series as they are.
// An instrument is named by its key, as the columns are labelled, or by an id with an exchange suffix whose
// key that is ("000001.XSHE" for "000001"). Throws KeyError for a name that is no column of any matrix,
// naming the closest column, and ValueError for an instrument named twice.
VELMORA_PREPARE_EXPORT Payload select_instruments(const Payload& payload, const std::vector<std::string>& instruments);

}  // namespace velmora::backtest
