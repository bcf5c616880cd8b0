#include "check/finding_list.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "velmora/backtest/parallel.h"

namespace velmora::backtest::check {

void FindingList::add_in_parallel(std::size_t n, std::size_t min_per_thread,
                                  const std::function<void(std::size_t, std::size_t, FindingList&)>& body) {
  std::mutex joining;
  parallel_for(n, min_per_thread, [&](std::size_t first, std::size_t last) {
    FindingList part = empty_like();
    body(first, last, part);
    const std::lock_guard<std::mutex> lock(joining);
    absorb(std::move(part));
  });
}

std::vector<CheckFinding> FindingList::take(CheckSummary& summary) {
  std::stable_sort(findings_.begin(), findings_.end(), [](const CheckFinding& a, const CheckFinding& b) {
    return std::tie(a.severity, a.date, a.instrument, a.rule, a.subject) <
           std::tie(b.severity, b.date, b.instrument, b.rule, b.subject);
  });
  for (const auto& finding : findings_) {
    ++(finding.severity == CheckSeverity::error ? summary.errors : summary.warnings);
    ++summary.by_rule[finding.rule];
  }
  return std::move(findings_);
}

}  // namespace velmora::backtest::check
