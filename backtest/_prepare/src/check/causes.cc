#include "check/causes.h"

#include <map>

namespace velmora::backtest::check {

namespace {

// The rule a proposed "closes missing that day" cause carries until it is resolved.
constexpr const char* MISSING_CLOSES = "coverage";

// Findings on a day that a day of missing closes explains: members without a close, member counts, the other
// prices' and datasets' gaps.
bool follows_missing_closes(const CheckFinding& finding) {
  return finding.rule == "member_without_price" || finding.rule == "membership_count" ||
         finding.rule == "dataset_day_partial" ||
         (finding.rule == "dataset_day_empty" && finding.subject != "close_price");
}

bool says_closes_missing(const CheckFinding& finding) {
  return finding.rule == "coverage" || (finding.rule == "dataset_day_empty" && finding.subject == "close_price");
}

CheckCause cause_of(const CheckFinding& finding) { return {finding.rule, finding.date, finding.instrument}; }

bool is_day_gap(const CheckFinding& finding) {
  return finding.rule == "dataset_day_empty" || finding.rule == "dataset_day_partial";
}

// The gaps of several datasets on one day are one gap (a day's delivery late or cut short, and what is
// derived from it): the first stands, the others follow from it. Cause and follower are told apart by rule,
// date and instrument alone, so that the gap a cause names is the only one of its day without a cause.
void link_gaps_of_a_day(std::vector<CheckFinding>& findings) {
  std::map<std::string, CheckCause> first_gap;  // date → the day's first gap without a cause
  for (auto& finding : findings) {
    if (finding.cause || !is_day_gap(finding)) continue;
    const auto [first, inserted] = first_gap.emplace(finding.date, cause_of(finding));
    if (!inserted) finding.cause = first->second;
  }
}

}  // namespace

CheckCause missing_closes_on(const std::string& date) { return {MISSING_CLOSES, date, ""}; }

void link_causes(std::vector<CheckFinding>& findings) {
  std::map<std::string, CheckCause> missing_closes;  // date → the finding that says so
  for (const auto& finding : findings)
    if (says_closes_missing(finding) && !finding.cause) missing_closes.emplace(finding.date, cause_of(finding));
  std::vector<std::optional<CheckCause>> causes;
  causes.reserve(findings.size());
  for (const auto& finding : findings) {
    std::optional<CheckCause> cause = finding.cause;
    const bool proposed_day = cause && cause->instrument.empty() && cause->rule == MISSING_CLOSES;
    if (proposed_day || (!cause && follows_missing_closes(finding))) {
      const auto day = missing_closes.find(proposed_day ? cause->date : finding.date);
      cause = day != missing_closes.end() ? std::optional(day->second) : std::nullopt;
    }
    causes.push_back(std::move(cause));
  }
  for (std::size_t i = 0; i < findings.size(); ++i) findings[i].cause = std::move(causes[i]);
  link_gaps_of_a_day(findings);
}

}  // namespace velmora::backtest::check
