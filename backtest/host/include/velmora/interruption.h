#pragma once

// A process-wide request to stop the running store workflows cleanly, for a program that turns SIGINT or
// SIGTERM (or a user's "cancel") into an orderly stop instead of a kill that leaves partial files.
//
// request_interruption() only sets a flag: a lock-free atomic store, safe to call from a signal handler or
// from a thread that waits for signals. The workflows look at the flag at their safe points (before each
// file of a store write, before the new metadata replaces the old, between the pieces of a download and the
// members of an unpacking) and throw InterruptedError there. That error takes the workflow's usual failure
// path: the files of the unfinished write and the directories it created are removed, and the store is as
// it was. Once the new metadata is in place the write is finished and the flag is no longer looked at, so
// an interruption that comes too late leaves the new store, complete.
//
//   // a signal-waiting thread:                 // the main thread:
//   sigwait(&signals, &signo);                  try { build_into_store(dir, options); }
//   request_interruption();                     catch (const InterruptedError&) { ... exit 128 + signo }
//
// A request stops the work that is running when it is made, and only that: each workflow, build, store
// write, download and sample database marks itself running for its whole call (InterruptibleRun), and one
// that starts while nothing else runs clears any request left from before. So a request made while nothing
// runs, or the one that stopped the previous workflow, never stops the next. A request stops everything
// running until the last of it has ended (work started while stopped work is still winding down stops too).
// reset_interruption() clears a request at once.

#include <array>
#include <string_view>

#include "velmora/errors.h"
#include "velmora/host_export.h"

namespace velmora {

// A workflow stopped at a safe point because an interruption was requested. Message: "interrupted".
class VELMORA_HOST_EXPORT InterruptedError : public VelmoraError {
 public:
  InterruptedError();
  ~InterruptedError() override;
};

// Marks interruptible work as running for its lifetime (see above). Nested and concurrent runs count
// together; only the first of them clears an earlier request. Not copyable or movable.
class VELMORA_HOST_EXPORT InterruptibleRun {
 public:
  InterruptibleRun() noexcept;
  ~InterruptibleRun();
  InterruptibleRun(const InterruptibleRun&) = delete;
  InterruptibleRun& operator=(const InterruptibleRun&) = delete;
};

// The commands of the command-line tool whose work stops at a safe point on SIGINT or SIGTERM: those that
// write a store or a sample database. The tool turns the signals into a request for them only; every other
// command keeps the signals' default, as it leaves nothing half-written behind.
inline constexpr std::array<std::string_view, 5> COMMANDS_STOPPING_AT_SAFE_POINTS = {"sample", "build", "update",
                                                                                    "supplement", "download"};

// Async-signal-safe.
VELMORA_HOST_EXPORT void request_interruption() noexcept;
VELMORA_HOST_EXPORT bool interruption_requested() noexcept;
// Throws InterruptedError when an interruption was requested.
VELMORA_HOST_EXPORT void throw_if_interrupted();
// Clears the request. Async-signal-safe.
VELMORA_HOST_EXPORT void reset_interruption() noexcept;

}  // namespace velmora
