#pragma once

// A fork and join for the few tasks that the SDK's readers and writers run side by side (parts of a table
// scan, files to sync):
//
//   run_all(parts, parts, [&](std::size_t i) { scan_part(i); });
//
// Each task runs exactly once, on the calling thread or one of up to `workers - 1` threads started for the
// call; the call returns when every task has run.

#include <cstddef>
#include <functional>

#include "velmora/host_export.h"

namespace velmora {

// Runs task(0) … task(count - 1) on up to `workers` threads. Throws the first failure (by index) once every
// task has run.
VELMORA_HOST_EXPORT void run_all(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& task);

}  // namespace velmora
