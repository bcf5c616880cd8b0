#pragma once

// The process-wide interruption request, made inside running interruptible work (as a signal or another
// thread makes it while a workflow runs) and held for one scope: cleared again however the test ends, so
// that later tests in the same process are not stopped.

#include "velmora/interruption.h"

namespace velmora::testing {

struct InterruptionScope {
  InterruptionScope() { request_interruption(); }
  InterruptibleRun running;
  ~InterruptionScope() { reset_interruption(); }
  InterruptionScope(const InterruptionScope&) = delete;
  InterruptionScope& operator=(const InterruptionScope&) = delete;
};

}  // namespace velmora::testing
