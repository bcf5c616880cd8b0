#pragma once

// The factor service's rows of an update's re-read window: read as an incremental build reads them, from
// the re-read date on, and the benchmarks from the quote their first return is computed against.

#include <string>
#include <vector>

#include "velmora/backtest/build_range.h"
#include "velmora/backtest/date_series.h"
#include "velmora/backtest/source_data.h"

namespace velmora::backtest::update {

// The factor service's rows from the re-read date on, read as an incremental build reads them.
struct WindowRead {
  MatrixMap sources;  // every build input; an optional factor without data is the empty placeholder
  MatrixMap masks;
  BenchmarkDict benchmarks;  // from the benchmark read date on
};

// The window of an update that has no date to read: no rows anywhere.
WindowRead nothing_read();

// The window over `reread`, the benchmarks over `benchmark_reread`; the indexes of `declared_absent` are not
// read (stage/absent_indexes.h).
WindowRead read_window(const BuildRange& reread, const BuildRange& benchmark_reread,
                       const std::vector<std::string>& component_names,
                       const std::vector<std::string>& declared_absent);

// The first date of the benchmark read: the latest stored quote before `from` of the benchmark whose latest
// one is earliest, so that every benchmark's first re-read return has the quote it is computed against.
// The store's start when a benchmark has no stored quote before `from`.
std::string benchmark_read_start(const BenchmarkDict& stored, const std::string& from, const std::string& start);

}  // namespace velmora::backtest::update
