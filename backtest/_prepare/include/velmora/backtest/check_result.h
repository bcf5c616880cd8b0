#pragma once

// What a check of a store found: each rule broken in one place, and the counts over them. Plain values that
// the check (store_check.h) returns and an update (store_update.h) carries for the rows it wrote.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::backtest {

enum class CheckSeverity { error, warning };

// The finding another one follows from, by its rule, date and instrument (each empty where that finding has none).
struct CheckCause {
  std::string rule;
  std::string date;
  std::string instrument;

  bool operator==(const CheckCause&) const = default;
};

// One rule broken in one place, with the evidence to act on.
struct CheckFinding {
  std::string rule;
  CheckSeverity severity = CheckSeverity::error;
  std::string date;        // "YYYYMMDD"; empty when the finding is about no one day
  std::string instrument;  // instrument key; empty when about no one instrument
  std::string subject;     // the dataset, index or benchmark the finding is about
  std::vector<std::pair<std::string, double>> values;  // the values that broke the rule, by name
  std::string event;       // the event that would have explained it, or that it lacks
  std::string explanation; // one English sentence
  std::optional<CheckCause> cause = std::nullopt;  // the finding this one follows from; nothing when independent

  // True when `other` is the finding this one follows from.
  bool follows(const CheckFinding& other) const {
    return cause && cause->rule == other.rule && cause->date == other.date && cause->instrument == other.instrument;
  }
};

// The counts of errors, warnings and findings by rule are of the findings without a cause; those with one are
// counted apart.
struct CheckSummary {
  std::size_t errors = 0;
  std::size_t warnings = 0;
  std::map<std::string, std::size_t> by_rule;  // rule → findings
  std::string first_date;                      // the dates checked
  std::string last_date;
  std::size_t dates = 0;
  std::size_t instruments = 0;
  std::vector<std::string> notes;  // rules not run and why, indexes declared without data
  std::size_t caused = 0;                              // findings that follow from another
  std::map<std::string, std::size_t> caused_by_rule;  // rule → findings that follow from another
};

struct StoreCheck {
  // The findings without a cause, errors first, then warnings, each by date, instrument and rule; then those
  // that follow from another, in the order of their causes.
  std::vector<CheckFinding> findings;
  CheckSummary summary;

  bool has_errors() const { return summary.errors > 0; }
};

}  // namespace velmora::backtest
