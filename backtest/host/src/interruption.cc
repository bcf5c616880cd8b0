/*
 * Keeps one process-wide interruption flag that request_interruption sets, possibly from a signal
 * handler, and that long work polls through throw_if_interrupted, which throws InterruptedError.
 * InterruptibleRun counts active runs so that only the first to start clears a request left from
 * earlier; nested runs keep a pending one.
 */
#include "velmora/interruption.h"

#include <atomic>

#include "messages.h"

namespace velmora {

namespace {

// Lock-free, as a signal handler may store to it.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// How many InterruptibleRuns are alive.
std::atomic<int> running{0};

}  // namespace

InterruptedError::InterruptedError() : VelmoraError(messages::INTERRUPTED) {}
InterruptedError::~InterruptedError() = default;

InterruptibleRun::InterruptibleRun() noexcept {
  if (running.fetch_add(1) == 0) requested.store(false, std::memory_order_relaxed);
}

InterruptibleRun::~InterruptibleRun() { running.fetch_sub(1); }

void request_interruption() noexcept { requested.store(true, std::memory_order_relaxed); }

void reset_interruption() noexcept { requested.store(false, std::memory_order_relaxed); }

bool interruption_requested() noexcept { return requested.load(std::memory_order_relaxed); }

void throw_if_interrupted() {
  if (interruption_requested()) throw InterruptedError();
}

}  // namespace velmora
