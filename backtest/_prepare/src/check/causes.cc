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

// Which gap of a day stands for the others: a dataset read as delivered before one derived from it, then by
// key, so that the choice does not depend on the order the rules found them in.
std::pair<bool, std::string> standing_order(const CheckFinding& gap) {
  const std::string& key = gap.subject;
  const bool delivered = key == "open_price" || key == "buy_price" || key == "sell_price" || key == "industry_matrix";
  return {!delivered, key};
}

// The gaps of several datasets on one day are one gap (a day's delivery late or cut short, and what is
// derived from it): one stands, the others follow from it. Cause and follower are told apart by rule, date
// and instrument alone, so that the gap a cause names is the only one of its day without a cause.
void link_gaps_of_a_day(std::vector<CheckFinding>& findings) {
  std::map<std::string, const CheckFinding*> standing;  // date → the day's gap without a cause that stands
  for (const auto& finding : findings) {
    if (finding.cause || !is_day_gap(finding)) continue;
    const CheckFinding*& gap = standing[finding.date];
    if (gap == nullptr || standing_order(finding) < standing_order(*gap)) gap = &finding;
  }
  std::map<std::string, CheckCause> causes;
  for (const auto& [date, gap] : standing) causes.emplace(date, cause_of(*gap));
  for (auto& finding : findings) {
    if (finding.cause || !is_day_gap(finding) || standing.at(finding.date) == &finding) continue;
    finding.cause = causes.at(finding.date);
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
