#pragma once

// What one build reads from the factor service, as the stages of a build hand it on.

#include <exception>
#include <string>
#include <vector>

#include "velmora/backtest/date_series.h"
#include "velmora/backtest/ordered_map.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest {

// Factor or dataset name → matrix, in insertion order.
using MatrixMap = OrderedMap<WideMatrix>;

// Everything one build reads: the ten source matrices, the membership masks, the benchmark series and the
// component names that the reads used.
struct SourceData {
  MatrixMap source;
  MatrixMap component_matrices;
  BenchmarkDict benchmark_dict;
  std::vector<std::string> component_names;
  // Why a component's read failed, by component name: the failures that _component_matrices swallowed, kept
  // so that the build's refusal of the missing masks can carry them as its cause.
  OrderedMap<std::exception_ptr> component_failures;
};

}  // namespace velmora::backtest
