/*
 * Registers the import command, which reads the given CSV files into a factor database through
 * backtest::import_files. run_import turns the option strings into ImportOptions, refusing bad
 * layouts, map entries, units and paths as usage errors before any file is read. The library's
 * report is then written to --errors if asked, and printed as JSON or as a plan, problems and
 * counts. The command fails afterwards if problems remain and --skip-bad was not given.
 */
#include <filesystem>
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "failure.h"
#include "messages.h"
#include "velmora/backtest/data_import.h"
#include "velmora/backtest/result_values.h"
#include "velmora/errors.h"

namespace velmora::tool {

namespace {

using backtest::ImportLayout;
using backtest::ImportReport;

// Problems printed on the terminal; --errors lists every one.
constexpr std::size_t PRINTED_PROBLEMS = 20;

// Option values as CLI11 fills them; the defaults here are the ones the help shows through
// capture_default_str.
struct ImportCommandOptions {
  std::string db, layout = "auto", factor, map, id_column = "order_book_id", date_column = "date", date_format;
  std::string dividend = "per-10", split = "per-10", errors;
  std::vector<std::string> inputs;
  bool skip_bad = false, dry_run = false, json = false;
};

// Splits on commas, and each entry on its first '=': "a=x,b=y=z" gives (a,x) and (b,y=z). An empty
// text gives no entries and a trailing comma adds none. An entry without '=' or with an empty
// side, such as the empty first entry of ",a=x", is a usage error.
std::vector<std::pair<std::string, std::string>> checked_map(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> map;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const auto equals = entry.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size())
      throw UsageError(messages::not_a_map_entry(entry));
    map.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    start = end + 1;
  }
  return map;
}

// Maps a two-way choice to a bool: per_10 gives false, other gives true, anything else is a usage
// error; "--dividend per-share" sets dividend_per_share.
bool checked_unit(const std::string& option, const std::string& value, const char* per_10, const char* other) {
  if (value == per_10) return false;
  if (value == other) return true;
  throw UsageError(messages::not_a_choice(option, value, std::string(per_10) + " or " + other));
}

// `count` and the noun, singular for one.
std::string counted(std::size_t count, const char* one, const char* many) {
  // counted(1, "row", "rows") gives "1 row", and counted(0, ...) gives "0 rows".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The options that applied to a file, as the command line gave them; the id and date columns only when
// they are not the usual ones.
std::string applied_options(const ImportCommandOptions& options, const backtest::ImportedFile& file) {
  // Each part starts with ", " so the result follows the layout text directly, and an empty result
  // adds nothing.
  std::string applied;
  auto add = [&](const std::string& text) { applied += ", " + text; };
  if (!file.id_column.empty() && file.id_column != "order_book_id") add("--id-column " + file.id_column);
  if (!file.date_column.empty() && file.date_column != "date") add("--date-column " + file.date_column);
  if (!file.mapped.empty()) {
    std::string entries;
    for (const auto& [column, factor] : file.mapped) entries += (entries.empty() ? "" : ",") + column + "=" + factor;
    add("--map " + entries);
  }
  // --factor is named only for a wide file, and --date-format only for a file that yielded
  // records.
  if (file.layout == ImportLayout::wide && !options.factor.empty()) add("--factor " + options.factor);
  if (file.records && !options.date_format.empty()) add("--date-format " + options.date_format);
  return applied;
}

// The plan: each file with what it was read as and the options that applied to it.
void print_plan(const ImportCommandOptions& options, const ImportReport& report) {
  // detected tells whether the layout came from the header rather than from --layout.
  for (const auto& file : report.files)
    std::cout << file.path << ": " << backtest::import_layout_name(file.layout) << " layout"
              << (file.detected ? " (decided from the header; --layout names another)" : " (--layout)")
              << applied_options(options, file) << ", " << counted(file.records, "record", "records") << '\n';
}

void print_report(const ImportCommandOptions& options, const ImportReport& report) {
  print_plan(options, report);
  // Prints at most PRINTED_PROBLEMS entries from report.problems, also bounded by its size,
  // leaving out the column and value parts when they are empty.
  for (std::size_t i = 0; i < report.problems.size() && i < PRINTED_PROBLEMS; ++i) {
    const auto& problem = report.problems[i];
    std::cerr << problem.file << ':' << problem.line << (problem.column.empty() ? "" : ": column " + problem.column)
              << (problem.value.empty() ? "" : ": '" + problem.value + "'") << ": " << problem.problem << '\n';
  }
  // problem_count counts them all: with 23 problems, 20 are printed and "... 3 more problems"
  // follows, pointing to --errors or to the file given.
  if (report.problem_count > PRINTED_PROBLEMS)
    std::cerr << "... " << counted(report.problem_count - PRINTED_PROBLEMS, "more problem", "more problems")
              << (options.errors.empty() ? " (--errors FILE lists them all)" : " (all in " + options.errors + ")")
              << '\n';
  for (const auto& note : report.notes) std::cout << "note: " << note << '\n';
  // A written report says "wrote". Otherwise a report with problems and no --skip-bad says the
  // rows without problems would be written, and any other case says "would write".
  const char* verb = report.written                              ? "wrote "
                     : report.problem_count && !options.skip_bad ? "without the rows with problems, would write "
                                                                 : "would write ";
  std::cout << verb << options.db << ": " << counted(report.new_rows, "new row", "new rows") << ", "
            << counted(report.replaced_rows, "replacing row", "replacing rows") << " the database held, "
            << counted(report.repeated_rows, "repeated row", "repeated rows") << " stored once; "
            << counted(report.index_rows, "index row", "index rows") << "; "
            << counted(report.instruments, "instrument", "instruments");
  if (!report.first_date.empty()) std::cout << ", " << report.first_date << " to " << report.last_date;
  std::cout << '\n';
  // One indented line per factor with its row count, in the report's order.
  for (const auto& [factor, rows] : report.factor_rows) std::cout << "  " << factor << ": " << counted(rows, "row", "rows") << '\n';
}

// Option checks come first, in order, so any mistake in the command line fails before import_files
// runs.
void run_import(const ImportCommandOptions& options) {
  backtest::ImportOptions import;
  auto layout = backtest::import_layout_named(options.layout);
  // import_layout_named gives no value for an unknown name; the error then lists the library's
  // accepted choices.
  if (!layout)
    throw UsageError(messages::not_a_choice("--layout", options.layout, backtest::import_layout_choices()));
  import.layout = *layout;
  import.factor = options.factor;
  import.map = checked_map(options.map);
  import.id_column = options.id_column;
  import.date_column = options.date_column;
  import.date_format = options.date_format;
  import.dividend_per_share = checked_unit("--dividend", options.dividend, "per-10", "per-share");
  import.split_as_ratio = checked_unit("--split", options.split, "per-10", "ratio");
  import.skip_bad = options.skip_bad;
  import.dry_run = options.dry_run;
  // Both output paths are checked before import_files, so a failure there costs no import work.
  check_writable_file("--db", options.db);
  if (!options.errors.empty()) check_writable_file("--errors", options.errors);
  std::vector<std::filesystem::path> inputs(options.inputs.begin(), options.inputs.end());
  // Every INPUT must be a regular file; a directory or a missing path is a usage error.
  for (const auto& input : inputs)
    if (!std::filesystem::is_regular_file(input)) throw UsageError(messages::input_not_a_file(input.string()));

  ImportReport report;
  try {
    report = backtest::import_files(options.db, inputs, import);
  } catch (const ValueError& error) {
    throw UsageError(error.what());
  }
  // The problems file is written before anything is printed or thrown, so it exists even when the
  // command then fails.
  if (!options.errors.empty()) backtest::write_import_problems(options.errors, report);
  if (options.json)
    std::cout << backtest::result_value(report).dump(2) << '\n';
  else
    print_report(options, report);
  // The report is printed first either way. Only then do remaining problems without --skip-bad
  // fail the command, with a message that depends on --dry-run.
  if (!report.problem_count || options.skip_bad) return;
  throw VelmoraError(messages::import_problems(counted(report.problem_count, "problem", "problems"), options.dry_run));
}

}  // namespace

void add_import_command(CLI::App& app) {
  auto [cmd, options] =
      add_command(app, "import", "Import CSV files of your own into a factor database, checked", run_import);
  add_database_option(cmd, options.db, "factor database to create or add to");
  // capture_default_str makes the help show the default, here "auto".
  cmd.add_option("--layout", options.layout,
                  "auto (from each file's header), long (order_book_id,date,factor,value), wide (date and one "
                  "column per id; one file per factor), bars (order_book_id,date and a column per factor), index "
                  "(order_book_id,date,close and/or daily_return) or members (order_book_id,index,start,end)")
      ->capture_default_str();
  cmd.add_option("--factor", options.factor, "wide: the factor of the file (default: the file's name)");
  cmd.add_option("--map", options.map, "COLUMN=FACTOR,...: store a column (or a long file's factor) as a factor");
  cmd.add_option("--id-column", options.id_column, "the column of the instrument id")->capture_default_str();
  cmd.add_option("--date-column", options.date_column, "the column of the date")->capture_default_str();
  cmd.add_option(
      "--date-format", options.date_format,
      std::string("the dates' form with %Y, %m and %d, such as %d.%m.%Y (default: ") + messages::DATE_FORMS + ")");
  // Both units default to per-10, which checked_unit turns into false.
  cmd.add_option("--dividend", options.dividend,
                  "unit of rq_get_dividend: per-10 (shares, stored as is) or "
                  "per-share (stored × 10)")
      ->capture_default_str();
  cmd.add_option("--split", options.split,
                  "unit of split_coefficient_to: per-10 (shares after per 10 before, "
                  "stored as is) or ratio (shares after per share, stored × 10)")
      ->capture_default_str();
  cmd.add_option("--errors", options.errors, "write every problem to this CSV file (file,line,column,value,problem)");
  cmd.add_flag("--skip-bad", options.skip_bad, "write the rows without problems even when others have some");
  cmd.add_flag("--dry-run", options.dry_run, "check and count everything, write nothing");
  cmd.add_flag("--json", options.json, "print the plan and the result as JSON instead");
  // Positional and required: CLI11 refuses a command line with no CSV file.
  cmd.add_option("INPUT", options.inputs, "CSV files to import")->required();
}

}  // namespace velmora::tool
