#pragma once

// Where the rules put their findings: it drops findings dated before the first reported day (the days a
// check reads only to look back from), and at the end links them to their causes, orders them and counts
// them into the summary.

#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "velmora/backtest/store_check.h"

namespace velmora::backtest::check {

class FindingList {
 public:
  // Findings dated before `report_from` ("YYYYMMDD"; empty: none) are dropped.
  explicit FindingList(std::string report_from) : report_from_(std::move(report_from)) {}

  bool reports(const std::string& date) const { return date.empty() || date >= report_from_; }
  void add(CheckFinding finding) {
    if (reports(finding.date)) findings_.push_back(std::move(finding));
  }
  // For a finding dated at the start of a stretch of days: kept when the stretch ends on `last_date` or
  // later in the reported days.
  void add_reaching(CheckFinding finding, const std::string& last_date) {
    if (reports(last_date)) findings_.push_back(std::move(finding));
  }

  // Calls `body(first, last, part)` over ranges covering [0, n) on several threads (parallel_for), each
  // range with a part list of its own, and takes the parts' findings over.
  void add_in_parallel(std::size_t n, std::size_t min_per_thread,
                       const std::function<void(std::size_t, std::size_t, FindingList&)>& body);

  // The findings, their causes linked (link_causes): those without a cause first, errors before warnings, then
  // by date, instrument, rule and subject; then those with one, grouped by cause. `summary`'s counts filled.
  std::vector<CheckFinding> take(CheckSummary& summary);

 private:
  // An empty list that reports from the same day, for a part of the work done on another thread.
  FindingList empty_like() const { return FindingList(report_from_); }
  // Takes over the findings of `part`.
  void absorb(FindingList&& part) {
    findings_.insert(findings_.end(), std::make_move_iterator(part.findings_.begin()),
                     std::make_move_iterator(part.findings_.end()));
  }

  std::string report_from_;
  std::vector<CheckFinding> findings_;
};

}  // namespace velmora::backtest::check
