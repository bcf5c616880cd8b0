#include "velmora/backtest/dates.h"

#include "messages/arguments.h"
#include "velmora/errors.h"

namespace velmora::backtest {

void require_start_not_after_end(const std::string& start, const std::string& end) {
  // Canonical dates are eight digits: their text order is their calendar order.
  if (start > end)
    throw ValueError(messages::start_after_end(start, end));
}

}  // namespace velmora::backtest
