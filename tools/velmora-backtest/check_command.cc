/*
 * Defines the check subcommand, which runs the store check and reports it as text or JSON. The
 * text form prints a summary line, a bounded list of the worst findings each followed by counts of
 * the findings that follow from it, a tally of the unlisted rest, counts by rule and notes. Any
 * error in the check becomes a thrown VelmoraError after the report is printed.
 */
#include <cstdio>
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "help_texts.h"
#include "messages.h"
#include "velmora/backtest/store_check.h"
#include "velmora/errors.h"

namespace velmora::tool {

namespace {

// Findings without a cause printed as text (the first of each rule among them); --json lists them all.
constexpr std::size_t PRINTED_FINDINGS = 50;

std::string number_text(double value) {
  char text[32];
  // Six significant digits: 0.000012345 prints as "1.2345e-05" and 2.5 as "2.5".
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

void print_finding(const backtest::CheckFinding& finding) {
  // An empty date or instrument prints as "-" so the fields keep their places.
  std::cout << backtest::severity_name(finding.severity) << "  " << finding.rule << "  "
            << (finding.date.empty() ? "-" : finding.date) << "  "
            << (finding.instrument.empty() ? "-" : finding.instrument) << "  " << finding.subject << ":";
  for (const auto& [name, value] : finding.values) std::cout << " " << name << "=" << number_text(value);
  std::cout << "; " << finding.explanation;
  if (!finding.event.empty()) std::cout << " (" << finding.event << ")";
  std::cout << "\n";
}

void print_followers(const backtest::StoreCheck& check, const backtest::CheckFinding& cause) {
  const auto followers = backtest::followers_by_rule(check, cause);
  if (followers.empty()) return;
  std::size_t total = 0;
  // Example: followers A 3 and B 2 print "and 5 that follow from it: A 3; B 2;".
  for (const auto& [rule, count] : followers) total += count;
  std::cout << "    and " << total << " that follow from it:";
  for (const auto& [rule, count] : followers) std::cout << " " << rule << " " << count << ";";
  std::cout << "\n";
}

void print_text(const std::string& store_dir, const backtest::StoreCheck& check) {
  const backtest::CheckSummary& s = check.summary;
  std::cout << "check of " << store_dir << ": " << s.errors << " errors, " << s.warnings << " warnings over "
            << s.dates << " days";
  if (!s.first_date.empty()) std::cout << " (" << s.first_date << " to " << s.last_date << ")";
  std::cout << " and " << s.instruments << " instruments";
  if (s.caused > 0) std::cout << "; " << s.caused << " more findings follow from those";
  std::cout << "\n";
  const auto listed = backtest::worst_findings(check, PRINTED_FINDINGS, PRINTED_FINDINGS);
  for (const backtest::CheckFinding* finding : listed) {
    print_finding(*finding);
    print_followers(check, *finding);
  }
  // Caused findings are shown under their causes, so only independent ones count against the
  // listed: 120 findings with 30 caused and 50 listed leave "... 40 more findings".
  const std::size_t independent = check.findings.size() - s.caused;
  if (independent > listed.size()) {
    std::cout << "... " << independent - listed.size() << " more findings (--json lists them all)\n";
  }
  if (!s.by_rule.empty()) {
    std::cout << "by rule:";
    for (const auto& [rule, count] : s.by_rule) std::cout << " " << rule << " " << count << ";";
    std::cout << "\n";
  }
  for (const auto& note : s.notes) std::cout << "note: " << note << "\n";
}

void run_check(const std::string& store_dir, bool json, const std::string& since) {
  check_existing_directory("--store", store_dir);
  std::optional<std::string> from;
  if (!since.empty()) from = checked_date("--since", since);
  const backtest::StoreCheck check = backtest::check_store(store_dir, from);
  if (json) std::cout << backtest::check_to_value(check).dump(1) << "\n";
  else print_text(store_dir, check);
  // Thrown after printing, so the report appears even when the command fails.
  if (check.has_errors()) throw VelmoraError(messages::check_errors(store_dir, check.summary.errors));
}

}  // namespace

void add_check_command(CLI::App& app) {
  // Shared pointers, because the callback runs after this function returns and must still reach
  // what the options wrote.
  auto store = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto since = std::make_shared<std::string>();
  CLI::App* cmd = add_command(app, "check", "Check what a store holds by the market's rules (exit 1 on any error)",
                              help::CHECK);
  add_store_option(*cmd, *store);
  cmd->add_flag("--json", *json, "print {\"findings\": [...], \"summary\": {...}} as JSON");
  cmd->add_option("--since", *since, "report findings from this date on (YYYYMMDD or YYYY-MM-DD)");
  cmd->callback([store, json, since] { run_check(*store, *json, *since); });
}

}  // namespace velmora::tool
