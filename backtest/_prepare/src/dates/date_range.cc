#include "velmora/backtest/dates.h"
#include "velmora/errors.h"

namespace velmora::backtest {

void require_start_not_after_end(const std::string& start, const std::string& end) {
  // Canonical dates are eight digits: their text order is their calendar order.
  if (start > end)
    throw ValueError("the start date " + start + " is after the end date " + end + ": the range holds no date");
}

}  // namespace velmora::backtest
