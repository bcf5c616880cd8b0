/*
 * Maps import layouts to and from their command-line names, runs an import of several input files
 * into one factor database, and writes the problems found as CSV. import_files checks its
 * arguments and the database file, plans every input, then opens the database and feeds each plan
 * through one shared ImportRows, which it finishes before checking map entries and deciding
 * whether to commit. Map entries that no file had a column for, and that no row took, go to
 * refuse_unused_map_entries before db.finish is reached.
 */
#include "velmora/backtest/data_import.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "import/factor_database.h"
#include "import/file_import.h"
#include "import/file_plan.h"
#include "import/import_rows.h"
#include "messages/files.h"
#include "messages/import.h"
#include "velmora/errors.h"

namespace velmora::backtest {

namespace {

constexpr std::array<std::pair<ImportLayout, const char*>, 6> LAYOUT_NAMES = {{
    {ImportLayout::automatic, "auto"},
    {ImportLayout::long_rows, "long"},
    {ImportLayout::wide, "wide"},
    {ImportLayout::bars, "bars"},
    {ImportLayout::index_quotes, "index"},
    {ImportLayout::members, "members"},
}};

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
  // Text without a comma, quote or line break is returned as is; otherwise each quote is doubled
  // and the whole is wrapped, so say "hi" becomes "say ""hi""".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A database path holding a file that SQLite would not read as a database: refused before SQLite writes a
// journal beside it. An empty file is an empty database.
void refuse_other_files(const std::filesystem::path& database) {
  static constexpr char SQLITE_HEADER[16] = "SQLite format 3";  // and its terminating zero
  std::error_code error;
  // A missing path, a directory or an empty file passes; the error_code overloads keep these
  // checks from throwing.
  if (!std::filesystem::is_regular_file(database, error) || std::filesystem::file_size(database, error) == 0) return;
  std::ifstream in(database, std::ios::binary);
  if (!in) return;  // unreadable: opening it says why
  char header[sizeof SQLITE_HEADER] = {};
  in.read(header, sizeof header);
  // All 16 bytes are compared, the trailing zero included, so a file shorter than 16 bytes is
  // refused.
  if (in.gcount() == sizeof header && std::equal(header, header + sizeof header, SQLITE_HEADER)) return;
  throw ValueError(messages::not_a_sqlite_database(database));
}

}  // namespace

std::string import_layout_name(ImportLayout layout) {
  for (const auto& [value, name] : LAYOUT_NAMES)
    if (value == layout) return name;
  // A layout absent from the table gets the name "auto".
  return "auto";
}

std::optional<ImportLayout> import_layout_named(const std::string& name) {
  for (const auto& [value, text] : LAYOUT_NAMES)
    if (name == text) return value;
  return std::nullopt;
}

std::string import_layout_choices(bool with_auto) {
  std::string choices;
  // Starting at 1 skips "auto", the first entry; with_auto false gives "long, wide, bars, index or
  // members".
  for (std::size_t i = with_auto ? 0 : 1; i < LAYOUT_NAMES.size(); ++i) {
    if (!choices.empty()) choices += i + 1 == LAYOUT_NAMES.size() ? " or " : ", ";
    choices += LAYOUT_NAMES[i].second;
  }
  return choices;
}

ImportReport import_files(const std::filesystem::path& database, const std::vector<std::filesystem::path>& inputs,
                          const ImportOptions& options) {
  if (options.layout == ImportLayout::wide && !options.factor.empty() && inputs.size() > 1)
    throw ValueError(messages::WIDE_FACTOR_FOR_MANY_FILES);
  refuse_other_files(database);
  std::vector<import::FilePlan> plans;
  // Every input is planned before the database is opened, so an exception from planning leaves the
  // database unopened.
  for (const auto& input : inputs) plans.push_back(import::plan_file(input, options));
  const auto without_a_column = import::map_entries_without_a_column(plans, options);

  ImportReport report;
  import::FactorDatabase db(database);
  import::ImportRows rows(db, options, report);
  for (const auto& plan : plans) report.files.push_back(import::import_file(plan, options, rows));
  rows.finish();
  std::vector<std::pair<std::string, std::string>> unused;
  for (const auto& entry : without_a_column) {
    // The entry's index in options.map, which is what map_entry_taken is asked about.
    const auto position = static_cast<std::size_t>(std::find(options.map.begin(), options.map.end(), entry) -
                                                   options.map.begin());
    if (!rows.map_entry_taken(position)) unused.push_back(entry);
  }
  import::refuse_unused_map_entries(unused, plans);  // the database rolls back as `db` goes
  // With dry_run off, 3 problems and skip_bad off, nothing is written and db.finish(false) rolls
  // back; with skip_bad on, the good rows are committed.
  report.written = !options.dry_run && (report.problem_count == 0 || options.skip_bad);
  db.finish(report.written);
  return report;
}

void write_import_problems(const std::filesystem::path& path, const ImportReport& report) {
  // An existing file is truncated, and a file is written even when there are no problems, holding
  // only the header.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw VelmoraError(messages::cannot(messages::action::WRITE, path));
  out << "file,line,column,value,problem\n";
  for (const auto& problem : report.problems)
    out << csv_field(problem.file) << ',' << problem.line << ',' << csv_field(problem.column) << ','
        << csv_field(problem.value) << ',' << csv_field(problem.problem) << '\n';
  // The flush reports a write failure that the buffered writes above would not.
  if (!out.flush()) throw VelmoraError(messages::cannot(messages::action::WRITE, path));
}

}  // namespace velmora::backtest
