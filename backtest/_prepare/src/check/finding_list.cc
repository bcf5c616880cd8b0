/*
 * Gathers the findings of rule code run on worker threads, then hands them out sorted and counted.
 * add_in_parallel gives each range its own list with the same report-from day, and merges the
 * lists; take links causes, sorts and tallies.
 */
#include "check/finding_list.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "check/causes.h"
#include "velmora/backtest/parallel.h"

namespace velmora::backtest::check {

void FindingList::add_in_parallel(std::size_t n, std::size_t min_per_thread,
                                  const std::function<void(std::size_t, std::size_t, FindingList&)>& body) {
  std::mutex joining;
  parallel_for(n, min_per_thread, [&](std::size_t first, std::size_t last) {
    FindingList part = empty_like();
    body(first, last, part);
    // Only the merge holds the lock, so parts join in thread-timing order; take's sort makes the
    // final order independent of it.
    const std::lock_guard<std::mutex> lock(joining);
    absorb(std::move(part));
  });
}

std::vector<CheckFinding> FindingList::take(CheckSummary& summary) {
  link_causes(findings_);
  const auto key = [](const CheckFinding& f) {
    return std::tie(f.severity, f.date, f.instrument, f.rule, f.subject);
  };
  const auto cause_key = [](const CheckFinding& f) {
    return std::tie(f.cause->date, f.cause->instrument, f.cause->rule);
  };
  // Findings without a cause first; those with one after them, grouped by their cause.
  std::stable_sort(findings_.begin(), findings_.end(), [&](const CheckFinding& a, const CheckFinding& b) {
    // Causeless findings sort first; caused ones group by cause date, instrument and rule, so one
    // cause's consequences stay together.
    if (a.cause.has_value() != b.cause.has_value()) return !a.cause.has_value();
    if (a.cause && cause_key(a) != cause_key(b)) return cause_key(a) < cause_key(b);
    return key(a) < key(b);
  });
  for (const auto& finding : findings_) {
    if (finding.cause) {
      ++summary.caused;
      ++summary.caused_by_rule[finding.rule];
      continue;
    }
    // Caused findings are tallied apart, so the error and warning counts hold only root findings.
    ++(finding.severity == CheckSeverity::error ? summary.errors : summary.warnings);
    ++summary.by_rule[finding.rule];
  }
  return std::move(findings_);
}

}  // namespace velmora::backtest::check
