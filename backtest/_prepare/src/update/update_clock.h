#pragma once

// The clock an update times its stages by (StoreUpdateTimings).

#include <chrono>

namespace velmora::backtest::update {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace velmora::backtest::update
