#pragma once

// A workflow's two progress observers fed together: each stage's text is said and the steps done before it
// counted (velmora/backtest/step_progress.h). A count is reported once: a step that begins where the last
// one ended (a stage after the reads counted within it) adds no call.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "velmora/backtest/step_progress.h"

namespace velmora::backtest::stage {

class WorkflowProgress {
 public:
  WorkflowProgress(std::function<void(const std::string&)> text, StepProgress steps, std::size_t total)
      : text_(std::move(text)), steps_(std::move(steps)), total_(total) {}

  // Says `text` as step `step` (counted from 0) begins; a step before one already begun counts as that one.
  void begin(std::size_t step, const std::string& text) {
    say(text);
    count(step);
  }
  // Says `text` within the running step.
  void say(const std::string& text) const {
    if (text_) text_(text);
  }
  // One more step done within the running stage (a read of the factor service, say).
  void step_done() { count(done_ + 1); }
  // Every step done: the workflow has finished.
  void finish() { count(total_); }

 private:
  void count(std::size_t done) {
    const std::size_t reached = std::max(done_, std::min(done, total_));
    if (reported_ && reached == done_) return;
    done_ = reached;
    reported_ = true;
    if (steps_) steps_(done_, total_);
  }

  std::function<void(const std::string&)> text_;
  StepProgress steps_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool reported_ = false;
};

}  // namespace velmora::backtest::stage
