/*
 * Holds named values, one per date label, in a shared const vector, so copies and full-range cuts
 * reuse one buffer. between cuts an inclusive date range by binary search, and identical compares
 * names, dates and value bits.
 */
#include "velmora/backtest/date_series.h"

#include <algorithm>
#include <cstring>

#include "messages/arguments.h"
#include "velmora/errors.h"

namespace velmora::backtest {

DateSeries::DateSeries() : values_(std::make_shared<const std::vector<double>>()), name_(BENCHMARK_SERIES_NAME) {}

DateSeries::DateSeries(Labels dates, std::vector<double> values, std::string name)
    : dates_(std::move(dates)),
      values_(std::make_shared<const std::vector<double>>(std::move(values))),
      name_(std::move(name)) {
  // Keeps the size invariant the other methods rely on: 3 dates with 2 values throws.
  if (dates_.size() != values_->size()) throw ValueError(messages::ONE_VALUE_PER_DATE);
}

DateSeries DateSeries::between(const std::string* start, const std::string* end) const {
  const auto& names = dates_.names();
  // Binary search assumes ascending dates. start and end are both inclusive, and a null bound
  // leaves that side open.
  auto first = start ? std::lower_bound(names.begin(), names.end(), *start) : names.begin();
  auto last = end ? std::upper_bound(names.begin(), names.end(), *end) : names.end();
  // A start after the end gives an empty series instead of a negative count.
  if (last < first) last = first;
  if (first == names.begin() && last == names.end()) return *this;
  auto offset = first - names.begin(), count = last - first;
  std::vector<double> values(values_->begin() + offset, values_->begin() + offset + count);
  return DateSeries(Labels(std::vector<std::string>(first, last)), std::move(values), name_);
}

bool identical(const DateSeries& a, const DateSeries& b) {
  // memcmp compares bits, so equal NaNs match while 0.0 and -0.0 do not.
  return a.name() == b.name() && a.dates() == b.dates() &&
         (a.empty() || std::memcmp(a.values().data(), b.values().data(), a.size() * sizeof(double)) == 0);
}

}  // namespace velmora::backtest
