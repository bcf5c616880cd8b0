/*
 * Reads the rows of an update's re-read window. nothing_read gives an empty matrix for every build
 * input and an empty series for every benchmark. read_window reads the factor sources over one
 * range and the benchmarks over another, and turns an optional factor without values into that
 * same empty matrix. benchmark_read_start picks where the benchmark range begins, from the quotes
 * already stored.
 */
#include "update/window_read.h"

#include <algorithm>

#include "source/source_reads.h"
#include "stage/payload_stage.h"
#include "stage/update_basis.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest::update {

WindowRead nothing_read() {
  WindowRead window;
  for (const auto& name : BUILD_INPUT_NAMES) window.sources.set(name, WideMatrix());
  for (const auto& [name, code] : BENCHMARK_INDEX_CODES) window.benchmarks.set(name, DateSeries());
  return window;
}

WindowRead read_window(const BuildRange& reread, const BuildRange& benchmark_reread,
                       const std::vector<std::string>& component_names,
                       const std::vector<std::string>& declared_absent) {
  SourceData read = stage::read_factor_sources(reread, true, component_names, declared_absent);
  WindowRead window;
  for (const auto& [name, matrix] : read.source) {
    // A build puts a placeholder in place of an optional factor without data; joined with stored rows,
    // the factor has no data in this window.
    const bool placeholder = std::find(OPTIONAL_FACTOR_NAMES.begin(), OPTIONAL_FACTOR_NAMES.end(), name) !=
                                 OPTIONAL_FACTOR_NAMES.end() &&
                             !stage::has_value(matrix);
    window.sources.set(name, placeholder ? WideMatrix() : matrix);
  }
  window.masks = std::move(read.component_matrices);
  window.benchmarks = source::read_benchmark_dict(benchmark_reread);
  return window;
}

std::string benchmark_read_start(const BenchmarkDict& stored, const std::string& from, const std::string& start) {
  std::string earliest = from;
  // Takes each benchmark's last stored date before `from` and keeps the smallest, comparing dates
  // as text; with d1, d3 and d5 stored and `from` d4, lower_bound lands on d5 and d3 is taken.
  for (const auto& [name, code] : BENCHMARK_INDEX_CODES) {
    const DateSeries* series = stored.find(name);
    // If any benchmark is missing, or has no date before `from`, the whole read goes back to
    // `start`.
    if (!series) return start;
    const auto& dates = series->dates().names();
    auto before = std::lower_bound(dates.begin(), dates.end(), from);
    if (before == dates.begin()) return start;
    earliest = std::min(earliest, *(before - 1));
  }
  return earliest;
}

}  // namespace velmora::backtest::update
