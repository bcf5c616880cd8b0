// Benchmark daily-return series from the index quotes of the factor service.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "messages/source.h"
#include "source/distinct_values.h"
#include "source/read_observations.h"
#include "source/source_reads.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"
#include "velmora/factor_service.h"
#include "velmora/interruption.h"
#include "velmora/query_table.h"

namespace velmora::backtest::source {

namespace {

// Columns that carry the return itself, in order of preference after "daily_return".
constexpr const char* RETURN_COLUMNS[] = {"return", "returns", "pct_change", "change_rate"};

// At most this many of the ids an answer holds are named when none is the index's.
constexpr std::size_t IDS_NAMED = 5;

}  // namespace

DateSeries benchmark_daily_return(const QueryTable* df, const std::string& benchmark_name,
                                  const std::string& index_code) {
  if (df == nullptr || df->num_rows() == 0) {
    throw KeyError(messages::no_benchmark_quotes(benchmark_name, index_code));
  }
  QueryTable table = df->rename("order_book_id", "ukey").rename("date", "DataDate");
  if (!table.has_column("DataDate")) throw KeyError(messages::no_benchmark_dates(benchmark_name));

  // Rows with a readable date, in ascending date order (stable: rows of one date keep their order).
  EncodedColumn dates = table.column("DataDate").encode();
  std::vector<std::optional<std::string>> date_of_code = distinct_dates(dates);
  const std::vector<std::int32_t>& date_codes = *dates.codes;
  auto date_of_row = [&](std::size_t row) -> const std::optional<std::string>& {
    return date_of_code[static_cast<std::size_t>(date_codes[row])];
  };
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < table.num_rows(); ++row) {
    if (date_codes[row] >= 0 && date_of_row(row)) rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return *date_of_row(a) < *date_of_row(b); });

  // Only the rows of this index, matched on the whole code.
  std::string why_empty = rows.empty() ? messages::NO_PARSABLE_DATE : "";
  if (const Column* ukey = table.find("ukey")) {
    EncodedColumn keys = ukey->encode();
    std::vector<std::string> texts = distinct_texts(keys);
    std::erase_if(rows, [&](std::size_t row) {
      std::int32_t code = (*keys.codes)[row];
      return code < 0 || texts[static_cast<std::size_t>(code)] != index_code;
    });
    if (rows.empty() && why_empty.empty())
      why_empty = messages::no_row_of_index(index_code, messages::ids_answered(texts, IDS_NAMED));
  }

  std::vector<double> returns(rows.size());
  std::string returns_from = "daily_return";
  if (const Column* given = table.find("daily_return")) {
    std::shared_ptr<const std::vector<double>> values = given->numeric();
    std::transform(rows.begin(), rows.end(), returns.begin(), [&](std::size_t row) { return (*values)[row]; });
  } else if (auto name = std::find_if(std::begin(RETURN_COLUMNS), std::end(RETURN_COLUMNS),
                                      [&](const char* column) { return table.has_column(column); });
             name != std::end(RETURN_COLUMNS)) {
    returns_from = *name;
    std::shared_ptr<const std::vector<double>> values = table.column(*name).numeric();
    std::transform(rows.begin(), rows.end(), returns.begin(), [&](std::size_t row) { return (*values)[row]; });
  } else if (const Column* close = table.find("close")) {
    // The simple return against the previous row of this index; a missing close leaves the returns on
    // both sides of it missing rather than bridging the gap.
    returns_from = messages::RETURNS_FROM_CLOSES;
    std::shared_ptr<const std::vector<double>> closes = close->numeric();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      returns[i] = i == 0 ? NaN : (*closes)[rows[i]] / (*closes)[rows[i - 1]] - 1.0;
    }
  } else {
    throw KeyError(messages::no_benchmark_returns(benchmark_name));
  }

  // Of several rows for one date the last one stands, even when its return is missing; then the dates
  // without a return are dropped.
  std::vector<std::string> labels;
  std::vector<double> values;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    bool last_of_date = i + 1 == rows.size() || *date_of_row(rows[i + 1]) != *date_of_row(rows[i]);
    if (!last_of_date || std::isnan(returns[i])) continue;
    labels.push_back(*date_of_row(rows[i]));
    values.push_back(returns[i]);
  }
  if (labels.empty()) {
    if (ReadObservations* observations = observing()) {
      if (why_empty.empty()) why_empty = messages::no_return_in(rows.size(), returns_from);
      observations->empty_benchmark(benchmark_name, why_empty);
    }
  }
  return DateSeries(Labels(std::move(labels)), std::move(values), BENCHMARK_SERIES_NAME);
}

BenchmarkDict read_benchmark_dict(const BuildRange& range) {
  std::vector<std::string> codes;
  for (const auto& [name, code] : BENCHMARK_INDEX_CODES) codes.push_back(code);
  throw_if_interrupted();
  std::optional<QueryTable> df = get_instance()->get_index_daily(codes, range.start(), range.end());
  BenchmarkDict result;
  for (const auto& [name, code] : BENCHMARK_INDEX_CODES) {
    result.set(name, benchmark_daily_return(df ? &*df : nullptr, name, code));
  }
  return result;
}

}  // namespace velmora::backtest::source
