#include "check/finding_list.h"

#include <algorithm>
#include <tuple>

namespace velmora::backtest::check {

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
