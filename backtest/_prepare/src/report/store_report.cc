/*
 * Builds one self-contained HTML page describing a store. The store is read from disk once, and
 * that single CheckedStore feeds the check, the store facts, the daily counts, the monthly gaps
 * and the benchmark curves. Each panel is rendered to a string and wrapped in a titled section,
 * and the sections are concatenated in a fixed order under one inline stylesheet.
 * write_store_report writes the page to a file and raises VelmoraError when the write fails.
 */
#include "velmora/backtest/store_report.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "check/checked_store.h"
#include "check/read_store_views.h"
#include "messages/files.h"
#include "report/daily_counts.h"
#include "report/svg_chart.h"
#include "velmora/backtest/store_check.h"
#include "velmora/backtest/store_info.h"
#include "velmora/errors.h"

namespace velmora::backtest {

namespace {

using report::html_escape;

// The whole stylesheet is inlined into the page head, so the report needs no other file. Its class
// names match those used by the panels here and by the chart and heat-table markup.
constexpr const char* STYLE =
    "body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;max-width:1200px}"
    "h1{font-size:22px;overflow-wrap:anywhere}h2{font-size:17px;margin:28px 0 6px}table{border-collapse:collapse}"
    "td,th{border:1px solid #ddd;padding:2px 6px;text-align:left;vertical-align:top;overflow-wrap:anywhere}"
    ".findings{font-size:12px;width:100%}.findings .values{white-space:pre-line}"
    ".findings .explanation td{border-top:none;padding-bottom:6px;color:#444}"
    ".heat{table-layout:fixed;width:100%}.heat td{text-align:right;font-size:11px;padding:2px 3px}"
    ".heat th{font-size:11px;text-align:left}.heat th.dataset{width:190px}"
    ".error{color:#b00;font-weight:bold}.warning{color:#a60}.ok{color:#070;font-weight:bold}"
    "svg{width:100%;height:auto}svg text{font-size:11px;fill:#555}.plot{fill:#fafafa;stroke:#ccc}"
    ".zero{stroke:#999;stroke-dasharray:3 3}.legend{margin:2px 0 0}.none{color:#777}"
    ".legend .entry{margin-right:14px}.legend svg.sample{width:28px;height:10px}";

// The id gives each section an anchor in the page. Title and body are inserted as they are, so
// callers pass markup that is already escaped.
std::string section(const char* id, const char* title, const std::string& body) {
  return std::string("<section id=\"") + id + "\"><h2>" + title + "</h2>" + body + "</section>\n";
}

std::string summary_panel(const StoreCheck& check) {
  const CheckSummary& s = check.summary;
  // When nothing is caused by another finding, the suffix is empty, so the summary line ends at
  // the warning count.
  const std::string caused =
      s.caused == 0 ? "" : "; " + std::to_string(s.caused) + " more findings follow from those";
  // With errors the line is red and gives both counts. Otherwise it is green and starts with "No
  // error".
  std::string html = check.has_errors()
                         ? "<p class=\"error\">" + std::to_string(s.errors) + " errors, " +
                               std::to_string(s.warnings) + " warnings" + caused + "</p>"
                         : "<p class=\"ok\">No error; " + std::to_string(s.warnings) + " warnings" + caused + "</p>";
  html += "<p>Checked " + std::to_string(s.dates) + " days (" + html_escape(s.first_date) + " to " +
          html_escape(s.last_date) + ") and " + std::to_string(s.instruments) + " instruments.</p>";
  if (!s.by_rule.empty() || !s.caused_by_rule.empty()) {
    // Merging both lists into one map sorted by rule name gives one row per rule. A rule present
    // in only one list shows 0 in the other column.
    std::map<std::string, std::pair<std::size_t, std::size_t>> rules;  // rule → independent, following
    for (const auto& [rule, count] : s.by_rule) rules[rule].first = count;
    for (const auto& [rule, count] : s.caused_by_rule) rules[rule].second = count;
    html += "<table><tr><th>rule</th><th>findings</th><th>following from another</th></tr>";
    for (const auto& [rule, counts] : rules)
      html += "<tr><td>" + html_escape(rule) + "</td><td>" + std::to_string(counts.first) + "</td><td>" +
              std::to_string(counts.second) + "</td></tr>";
    html += "</table>";
  }
  for (const auto& note : s.notes) html += "<p class=\"warning\">Note: " + html_escape(note) + "</p>";
  return html;
}

std::string findings_panel(const StoreCheck& check) {
  if (check.findings.empty()) return "<p class=\"none\">No finding.</p>";
  // Each finding on two rows: its facts, then its explanation across the whole table.
  std::string html = "<table class=\"findings\"><tr><th>severity</th><th>rule</th><th>date</th>"
                     "<th>instrument</th><th>subject</th><th>values</th><th>following from it</th></tr>";
  // Only a bounded selection is shown, capped in total and per rule by the two REPORT_FINDINGS
  // limits.
  const std::vector<const CheckFinding*> worst = worst_findings(check, REPORT_FINDINGS, REPORT_FINDINGS_PER_RULE);
  for (const CheckFinding* f : worst) {
    std::string values;
    for (const auto& [name, value] : f->values) {
      char text[64];
      // Each value is printed as name=value on its own line, with six significant digits, so
      // 0.123456789 shows as 0.123457. The pre-line style then keeps those line breaks.
      std::snprintf(text, sizeof text, "%s=%.6g\n", name.c_str(), value);
      values += text;
    }
    std::string followers;
    // Each rule whose findings follow from this one is listed with its count, one per line.
    for (const auto& [rule, count] : followers_by_rule(check, *f))
      followers += html_escape(rule) + " " + std::to_string(count) + "<br>";
    // The severity name serves both as the cell's CSS class and as its text, so error and warning
    // cells take their colour from the stylesheet.
    const char* severity = severity_name(f->severity);
    html += std::string("<tr><td class=\"") + severity + "\">" + severity + "</td><td>" + html_escape(f->rule) +
            "</td><td>" + html_escape(f->date) + "</td><td>" + html_escape(f->instrument) + "</td><td>" +
            html_escape(f->subject) + "</td><td class=\"values\">" + html_escape(values) + "</td><td>" + followers +
            "</td></tr><tr class=\"explanation\"><td colspan=\"7\">" + html_escape(f->explanation) +
            (f->event.empty() ? "" : " (" + html_escape(f->event) + ")") + "</td></tr>";
  }
  html += "</table>";
  // Findings caused by others are not part of the selection, so the count compared against is the
  // total minus those caused.
  const std::size_t independent = check.findings.size() - check.summary.caused;
  // A note is added only when some independent findings were left out, pointing to the JSON output
  // for the full list.
  if (independent > worst.size()) {
    html += "<p>" + std::to_string(worst.size()) + " of " + std::to_string(independent) +
            " findings without a cause shown; velmora-backtest check --json lists them all.</p>";
  }
  return html;
}

std::string facts_panel(const StoreInfo& info) {
  auto row = [](const std::string& name, const std::string& value) {
    return "<tr><th>" + html_escape(name) + "</th><td>" + html_escape(value) + "</td></tr>";
  };
  std::string components;
  // Names are joined with ", ", and the separator is skipped before the first name.
  for (const auto& name : info.components) components += (components.empty() ? "" : ", ") + name;
  std::string html = "<table>" + row("store", info.store_dir.string()) +
                     row("range", info.first_date + " to " + info.last_date) +
                     row("bytes on disk", std::to_string(info.bytes)) + row("last update", info.updated_at) +
                     row("permission rule", info.permission_rule) +
                     row("update basis", info.has_update_basis ? "yes" : "no (an update rebuilds the whole range)") +
                     row("components", components);
  std::string absent;
  for (const auto& name : info.absent_indexes) absent += (absent.empty() ? "" : ", ") + name;
  // The row appears only when at least one index has no data.
  if (!absent.empty()) html += row("indexes without data", absent);
  html += "</table>";
  html += "<h3>Datasets</h3><table><tr><th>key</th><th>dtype</th><th>shape</th><th>filled</th><th>dates</th></tr>";
  for (const auto& d : info.datasets) {
    char filled[32];
    // The filled share is shown with one decimal, so 0.4567 gives "45.7%". Bool datasets get "
    // true" appended, marking the share as cells that are true.
    std::snprintf(filled, sizeof filled, "%.1f%%%s", d.filled * 100.0, d.dtype == "bool" ? " true" : "");
    html += "<tr><td>" + html_escape(d.key) + "</td><td>" + html_escape(d.dtype) + "</td><td>" +
            std::to_string(d.rows) + " x " +
            std::to_string(d.cols) + "</td><td>" + filled + "</td><td>" + html_escape(d.first_date) + " to " +
            html_escape(d.last_date) + "</td></tr>";
  }
  html += "</table><h3>Benchmarks</h3><table><tr><th>name</th><th>rows</th><th>dates</th></tr>";
  for (const auto& b : info.benchmarks) {
    html += "<tr><td>" + html_escape(b.name) + "</td><td>" + std::to_string(b.rows) + "</td><td>" +
            html_escape(b.first_date) + " to " + html_escape(b.last_date) + "</td></tr>";
  }
  return html + "</table>";
}

}  // namespace

std::string store_report_html(const std::filesystem::path& store_dir) {
  // Every panel below is derived from this one read.
  const check::CheckedStore store = check::read_checked_store(store_dir);
  // The empty second argument is passed as given to check_read_store.
  const StoreCheck check = check::check_read_store(store, "");
  const StoreInfo info = check::info_of_read_store(store, store_dir);
  const report::DailyCounts counts = report::daily_counts(store);
  const report::MonthlyGaps gaps = report::monthly_gaps(store);
  const report::BenchmarkCurves curves = report::benchmark_curves(store);

  // The title uses only the store directory's last component, while the heading shows the full
  // path.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Store report: " +
                     html_escape(store_dir.filename().string()) + "</title><style>" + STYLE +
                     "</style></head><body>\n<h1>Store report: " + html_escape(store_dir.string()) + "</h1>\n";
  html += section("summary", "Check", summary_panel(check));
  html += section("findings", "Worst findings", findings_panel(check));
  html += section("coverage", "Instruments with a close per day",
                  report::line_chart(counts.dates, counts.priced, false));
  html += section("membership", "Members per index per day", report::line_chart(counts.dates, counts.members, false));
  // Without limit prices counts.trading is empty, so a sentence explaining why takes the place of
  // line_chart's generic empty message.
  html += section("trading", "Suspended, at limit-up and at limit-down per day",
                  store.has_limits ? report::line_chart(counts.dates, counts.trading, false)
                                   : "<p class=\"none\">The store keeps no limit prices or suspension flags (no "
                                     "update basis).</p>");
  html += section("gaps", "Missing values by dataset and month (% of cells)",
                  report::heat_table(gaps.months, gaps.missing));
  html += section("benchmarks", "Benchmarks: cumulative return",
                  report::line_chart(curves.dates, curves.cumulative, true));
  html += section("facts", "The store", facts_panel(info));
  return html + "</body></html>\n";
}

void write_store_report(const std::filesystem::path& store_dir, const std::filesystem::path& out) {
  const std::string html = store_report_html(store_dir);
  // Binary mode writes the newlines as they are, and trunc replaces any earlier report.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(html.data(), static_cast<std::streamsize>(html.size()));
  file.close();
  // The stream is checked after close(), so a failure while writing or flushing is caught and
  // raised as VelmoraError.
  if (!file) throw VelmoraError(messages::cannot(messages::action::WRITE_THE_REPORT, out));
}

}  // namespace velmora::backtest
