#pragma once

// Reading the sources of a build from the factor service over a BuildRange: factor matrices one by one or
// as a batch with per-factor fallbacks, the placeholders of factors without data, the membership masks and
// the benchmark return series. The factor service is the one installed with set_instance(), looked up
// afresh for every read. The builder's stages of the same names run these over its range.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "velmora/backtest/build_range.h"
#include "velmora/backtest/date_series.h"
#include "velmora/backtest/source_data.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora {
class QueryTable;
}

namespace velmora::backtest::source {

// One matrix per distinct name of `names` (first-occurrence order) from one factor-service answer; an
// absent answer (null) or a name without rows gives the empty matrix. KeyError when the answer lacks the
// order_book_id or date column.
MatrixMap factors_to_matrices(const QueryTable* df, const std::vector<std::string>& names);

// One factor by its own query; the empty matrix when it has no data. Errors pass through.
WideMatrix read_factor(const BuildRange& range, const std::string& name);
// All names (through parse_name_list) by one query; any failure of that query is swallowed and every name
// without data is then read on its own (errors of those reads pass through).
MatrixMap read_factor_batch(const BuildRange& range, const std::vector<std::string>& names);
// The batch's matrix for `name` (rows sorted) when it has rows, else a single read.
WideMatrix batch_or_read(const BuildRange& range, const MatrixMap& batch, const std::string& name);
// Without a batch: a single read, or the reference-shaped NaN placeholder when it has no data. With a
// batch: the batch's matrix (rows sorted) when it has rows, else the placeholder; no single read.
WideMatrix read_or_empty(const BuildRange& range, const std::string& name, const WideMatrix& reference,
                         const MatrixMap* batch = nullptr);

// One 1.0 / NaN membership mask per component that can be read and has data; the others are left out.
// A failed read is swallowed; when `failures` is given, the failure is recorded there under the name.
// `read_done`, when given, is called after each component's read, failed or not, outside the swallowing.
MatrixMap component_matrices(const BuildRange& range, const std::vector<std::string>& component_names,
                             const MatrixMap* batch = nullptr, OrderedMap<std::exception_ptr>* failures = nullptr,
                             const std::function<void()>& read_done = {});

// The daily returns of one benchmark from an index-daily answer. KeyError when the answer is empty or
// lacks the date or the return columns.
DateSeries benchmark_daily_return(const QueryTable* df, const std::string& benchmark_name,
                                  const std::string& index_code);
// One series per entry of BENCHMARK_INDEX_CODES, from one query over the range's canonical dates.
BenchmarkDict read_benchmark_dict(const BuildRange& range);

}  // namespace velmora::backtest::source
