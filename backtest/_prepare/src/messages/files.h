#pragma once

// The messages of a failed file operation: "cannot <action> <file>", with the system's reason when it gave one.

#include "velmora/file_failure.h"

namespace velmora::backtest::messages {

using ::velmora::cannot;
using ::velmora::io_failure;

// What a file operation was doing when it failed: the verb of cannot and io_failure.
namespace action = ::velmora::file_action;

}  // namespace velmora::backtest::messages
