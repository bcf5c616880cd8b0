/*
 * Turns the results of store builds, updates, supplements and imports into Value trees, with one
 * overload per result type. Each overload copies fields under fixed keys. Warning lists go through
 * the shared overload for DataWarning so that they have the same shape everywhere, and the timing
 * groups are given a total computed here.
 */
#include "velmora/backtest/result_values.h"

namespace velmora::backtest {

namespace {

// Maps the outcome to the word written under "outcome".
const char* outcome_name(StoreUpdate::Outcome outcome) {
  switch (outcome) {
    case StoreUpdate::Outcome::unchanged: return "unchanged";
    case StoreUpdate::Outcome::extended: return "extended";
    case StoreUpdate::Outcome::rebuilt: return "rebuilt";
  }
  // Reached only for a value outside the three enumerators, which then reports as "unchanged".
  return "unchanged";
}

}  // namespace

Value result_value(const std::vector<DataWarning>& warnings) {
  // The result is always an array, empty when there are no warnings, and each warning becomes an
  // object with kind, subject and message.
  Value out = Value::array();
  for (const DataWarning& warning : warnings)
    out.push_back({{"kind", warning.kind}, {"subject", warning.subject}, {"message", warning.message}});
  return out;
}

Value result_value(const StoreBuild& built) {
  Value out = Value::object();
  out["store"] = built.store.string();
  out["start_date"] = built.start_date;
  out["end_date"] = built.end_date;
  out["datasets"] = built.datasets;
  out["benchmark_series"] = built.benchmark_series;
  out["dates"] = built.dates;
  out["instruments"] = built.instruments;
  out["components"] = built.components;
  out["kept_components"] = built.kept;
  out["dropped_components"] = built.dropped;
  out["warnings"] = result_value(built.warnings);
  const StoreBuildTimings& t = built.timings;
  // The total is the sum of the build and write seconds, not a separately measured figure.
  out["seconds"] = {{"build", t.build}, {"write", t.write}, {"total", t.build + t.write}};
  return out;
}

Value result_value(const StoreUpdate& update) {
  Value out = Value::object();
  out["outcome"] = outcome_name(update.outcome);
  out["start_date"] = update.start_date;
  out["old_end_date"] = update.old_end_date;
  out["end_date"] = update.end_date;
  out["data_end_date"] = update.data_end_date;
  out["reread_from"] = update.reread_from;
  out["reread_reason"] = update.reread_reason;
  out["record_note"] = update.record_note;
  out["rebuild_reason"] = update.rebuild_reason;
  out["added_dates"] = update.added_dates;
  out["added_instruments"] = update.added_instruments;
  out["recomputed_from"] = update.recomputed_from;
  out["files_copied"] = update.files_copied;
  out["permissions_rederived"] = update.permissions_rederived;
  out["warnings"] = result_value(update.warnings);
  // Without a check result the key still appears, holding a default Value.
  out["check"] = update.check ? check_to_value(*update.check) : Value();
  const StoreUpdateTimings& t = update.timings;
  // The total here is the sum of the four phases.
  out["seconds"] = {{"read_store", t.read_store}, {"read_source", t.read_source}, {"derive", t.derive},
                    {"write", t.write}, {"total", t.read_store + t.read_source + t.derive + t.write}};
  return out;
}

Value result_value(const StoreSupplement& supplement) {
  Value out = Value::object();
  out["store"] = supplement.store.string();
  out["added"] = supplement.added;
  out["already_present"] = supplement.already_present;
  out["warnings"] = result_value(supplement.warnings);
  return out;
}

Value result_value(const ImportReport& report) {
  // Both arrays keep the order of report.files and report.problems.
  Value files = Value::array(), problems = Value::array();
  for (const ImportedFile& file : report.files) {
    Value mapped = Value::object();
    // Each source column becomes a key whose value is the factor it was mapped to.
    for (const auto& [column, factor] : file.mapped) mapped[column] = factor;
    files.push_back({{"path", file.path}, {"layout", import_layout_name(file.layout)}, {"detected", file.detected},
                     {"records", file.records}, {"id_column", file.id_column}, {"date_column", file.date_column},
                     {"mapped", std::move(mapped)}});
  }
  for (const ImportProblem& problem : report.problems)
    problems.push_back({{"file", problem.file}, {"line", problem.line}, {"column", problem.column},
                        {"value", problem.value}, {"problem", problem.problem}});
  Value factor_rows = Value::object();
  // Each factor name becomes a key holding its row count.
  for (const auto& [factor, rows] : report.factor_rows) factor_rows[factor] = rows;
  Value out = Value::object();
  out["files"] = std::move(files);
  out["problems"] = std::move(problems);
  out["problem_count"] = report.problem_count;
  out["new_rows"] = report.new_rows;
  out["replaced_rows"] = report.replaced_rows;
  out["repeated_rows"] = report.repeated_rows;
  out["index_rows"] = report.index_rows;
  out["instruments"] = report.instruments;
  out["factor_rows"] = std::move(factor_rows);
  out["first_date"] = report.first_date;
  out["last_date"] = report.last_date;
  out["notes"] = report.notes;
  out["written"] = report.written;
  return out;
}

}  // namespace velmora::backtest
