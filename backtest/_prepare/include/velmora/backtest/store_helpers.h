#pragma once

// The store module's helpers that the builder and the store share. normalize_yyyymmdd, declared in
// dates.h, is reachable from here too.

#include <optional>
#include <string>
#include <string_view>

#include "velmora/backtest/dates.h"
#include "velmora/backtest/prepare_export.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest {

// The dataset key under which a component factor's mask is stored: "component__" followed by the name, with
// "%", "/", "\\", control characters and non-ASCII bytes written as %XX. Injective, readable, usable as a
// file name, and never equal to a base dataset key or "benchmark_dict".
VELMORA_PREPARE_EXPORT std::string component_dataset_key(std::string_view component_name);

// The matrix a freshly pivoted factor matrix is kept as. Returns it unchanged: pivoting already yields
// unique, ascending labels and float64 cells.
VELMORA_PREPARE_EXPORT WideMatrix clean_matrix(const WideMatrix& matrix);

}  // namespace velmora::backtest
