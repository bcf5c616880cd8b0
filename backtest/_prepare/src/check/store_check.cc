#include "velmora/backtest/store_check.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "check/checked_store.h"
#include "check/read_store_views.h"
#include "check/finding_list.h"
#include "check/json_fields.h"
#include "check/price_rules.h"
#include "check/day_rules.h"
#include "check/membership_rules.h"
#include "messages/check.h"
#include "stage/absent_indexes.h"
#include "velmora/backtest/parallel.h"
#include "velmora/backtest/store_helpers.h"

namespace velmora::backtest {

namespace {

// Days before the first reported one that the price rules read to look back from: a previous close after a
// short suspension, a run of equal closes, the neighbours of a day.
constexpr std::size_t LOOKBACK_ROWS = 3 * STALE_CLOSE_RUN;

std::vector<std::string> notes_on(const check::CheckedStore& store) {
  std::vector<std::string> notes;
  if (!store.has_limits) {
    notes.push_back(messages::NO_LIMIT_PRICES);
  }
  if (!store.suspended.has_data()) {
    notes.push_back(messages::NO_SUSPENSION_FLAGS);
  }
  if (!store.datasets.contains("close_price")) notes.push_back(messages::NO_CLOSE_PRICE);
  const std::vector<std::string> declared = stage::store_declared_absent(store.metadata);
  for (const auto& name : check::indexes_declared_absent(store)) {
    const bool when_built = std::find(declared.begin(), declared.end(), name) != declared.end();
    notes.push_back(when_built ? messages::index_declared_absent_when_built(name)
                               : messages::index_declared_absent(name));
  }
  return notes;
}

// Linux 5.14 and later; older headers lack the name, and older kernels refuse the advice harmlessly.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

// Maps the pages of the matrices the rules read whole (views of files in the page cache) in one call each,
// rather than a fault per few pages as the passes would take them: on a virtual machine a fault costs
// microseconds. The matrices are spread over several threads, as the kernel maps pages of one process on
// several cores at once. Only advice.
void map_ahead(const check::CheckedStore& store) {
  constexpr std::uintptr_t PAGE = 4096;
  std::vector<const WideMatrix*> matrices;
  for (const char* key : {"close_price", "open_price", "buy_price", "sell_price", "rq_get_split", "rq_get_dividend"})
    matrices.push_back(&store.dataset(key));
  for (const WideMatrix* basis : {&store.limit_up, &store.limit_down, &store.suspended}) matrices.push_back(basis);
  for (const auto& [name, key] : store.components) matrices.push_back(&store.dataset(key));
  parallel_for(matrices.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const WideMatrix& matrix = *matrices[i];
      if (matrix.cell_type() != CellType::float64 || matrix.cell_count() == 0) continue;
      const auto begin = reinterpret_cast<std::uintptr_t>(matrix.float_cells()) & ~(PAGE - 1);
      const auto end = reinterpret_cast<std::uintptr_t>(matrix.float_cells() + matrix.cell_count());
      ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
    }
  });
}

// JSON has no NaN or infinity: NaN (a missing value) becomes null, an infinity the text "inf" or "-inf".
Value number_or_null(double value) {
  if (std::isnan(value)) return nullptr;
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

}  // namespace

const char* severity_name(CheckSeverity severity) { return severity == CheckSeverity::error ? "error" : "warning"; }

StoreCheck check::check_read_store(const CheckedStore& store, const std::string& from) {
  check::FindingList findings(from);
  map_ahead(store);

  const WideMatrix& close = store.dataset("close_price");
  const std::size_t report_row = check::first_row_from(close.row_labels(), from);
  const std::size_t first_row = report_row > LOOKBACK_ROWS ? report_row - LOOKBACK_ROWS : 0;
  if (close.cell_type() == CellType::float64 && close.cell_count() > 0) {
    const check::DayCounts counts = check::check_prices(store, first_row, findings);
    check::check_coverage(store, first_row, counts, findings);
  }
  check::check_datasets(store, from, findings);
  check::check_membership(store, from, findings);
  check::check_benchmarks(store, findings);

  StoreCheck result;
  result.summary.notes = notes_on(store);
  if (report_row < close.rows()) {
    result.summary.first_date = close.row_labels()[report_row];
    result.summary.last_date = close.row_labels()[close.rows() - 1];
  }
  result.summary.dates = close.rows() - std::min(report_row, close.rows());
  result.summary.instruments = close.cols();
  result.findings = findings.take(result.summary);
  return result;
}

std::vector<const CheckFinding*> worst_findings(const StoreCheck& check, std::size_t limit, std::size_t per_rule) {
  // The first pass takes the first finding of each rule, the second the next ones of each up to per_rule.
  std::vector<bool> taken(check.findings.size(), false);
  std::map<std::string, std::size_t> shown;
  std::size_t count = 0;
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < check.findings.size() && count < limit; ++i) {
      const CheckFinding& finding = check.findings[i];
      if (taken[i] || finding.cause) continue;
      std::size_t& of_rule = shown[finding.rule];
      if (of_rule >= (pass == 0 ? 1 : per_rule)) continue;
      ++of_rule;
      taken[i] = true;
      ++count;
    }
  }
  std::vector<const CheckFinding*> worst;
  for (std::size_t i = 0; i < check.findings.size(); ++i)
    if (taken[i]) worst.push_back(&check.findings[i]);
  return worst;
}

std::map<std::string, std::size_t> followers_by_rule(const StoreCheck& check, const CheckFinding& cause) {
  std::map<std::string, std::size_t> followers;
  for (const auto& finding : check.findings)
    if (finding.follows(cause)) ++followers[finding.rule];
  return followers;
}

StoreCheck check_store(const std::filesystem::path& store_dir, const std::optional<std::string>& since) {
  const std::string from = normalize_yyyymmdd(since).value_or("");
  return check::check_read_store(check::read_checked_store(store_dir), from);
}

Value check_to_value(const StoreCheck& check) {
  Value findings = Value::array();
  for (const auto& finding : check.findings) {
    Value values = Value::object();
    for (const auto& [name, value] : finding.values) values[name] = number_or_null(value);
    findings.push_back({{"rule", finding.rule},
                        {"severity", severity_name(finding.severity)},
                        {"date", check::text_or_null(finding.date)},
                        {"instrument", check::text_or_null(finding.instrument)},
                        {"subject", finding.subject},
                        {"values", values},
                        {"event", check::text_or_null(finding.event)},
                        {"explanation", finding.explanation},
                        {"cause", finding.cause ? Value{{"rule", finding.cause->rule},
                                                        {"date", check::text_or_null(finding.cause->date)},
                                                        {"instrument", check::text_or_null(finding.cause->instrument)}}
                                                : Value(nullptr)}});
  }
  const CheckSummary& s = check.summary;
  Value by_rule = Value::object();
  for (const auto& [rule, count] : s.by_rule) by_rule[rule] = count;
  Value caused_by_rule = Value::object();
  for (const auto& [rule, count] : s.caused_by_rule) caused_by_rule[rule] = count;
  Value summary = {{"errors", s.errors},
                   {"warnings", s.warnings},
                   {"by_rule", by_rule},
                   {"first_date", check::text_or_null(s.first_date)},
                   {"last_date", check::text_or_null(s.last_date)},
                   {"dates", s.dates},
                   {"instruments", s.instruments},
                   {"notes", s.notes},
                   {"caused", s.caused},
                   {"caused_by_rule", caused_by_rule}};
  return {{"findings", findings}, {"summary", summary}};
}

}  // namespace velmora::backtest
