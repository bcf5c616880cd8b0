#pragma once

// The progress of a store workflow as counted steps, beside its text progress: an observer called with
// (done, total) as each step begins and with (total, total) when the workflow has finished, so that a
// progress bar can follow it. A step is a stage of the workflow, the one its text progress names, or a
// finer part of one (a build counts each read of the factor service as a step); `done` never decreases, a
// count is reported once, and a workflow that skips a stage counts it done with the next call. An exception the
// observer throws ends the workflow as its own failure: before the last call nothing is written; the last
// call comes after the write.

#include <cstddef>
#include <functional>

namespace velmora::backtest {

using StepProgress = std::function<void(std::size_t done, std::size_t total)>;

}  // namespace velmora::backtest
