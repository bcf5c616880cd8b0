/*
 * Defines the build subcommand, which turns a factor database into a store over a date range.
 * add_build_command binds the command-line options into a BuildOptions that run_build receives;
 * run_build checks the range and store directory, opens the database, fills StoreBuildOptions and
 * runs the build while an observed factor service is installed. Afterwards it prints data
 * warnings, a summary as text or JSON, and a note on stderr when the store holds no date.
 */
#include <cstdio>
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "help_texts.h"
#include "data_warnings.h"
#include "messages.h"
#include "progress.h"
#include "velmora/backtest/result_values.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::tool {

namespace {

struct BuildOptions {
  std::string db, start, end, store, drop_components, absent_indexes;
  bool batch = false;
  bool allow_empty = false;
  WritingFlags flags;
};

// A full build makes one read per build input and component factor it reads, and one for the benchmarks.
int expected_full_reads(std::size_t absent_indexes) {
  // Example: with N build inputs, M component factors and two absent indexes, the expected count
  // is N + M + 1 - 2, since absent indexes are not read.
  return static_cast<int>(backtest::BUILD_INPUT_NAMES.size() + backtest::get_component_factor_names().size() + 1 -
                          absent_indexes);
}

void print_summary(const BuildOptions& options, const backtest::StoreBuild& built, double seconds) {
  if (options.flags.json) {
    // JSON replaces the whole text summary, kept and dropped lists included.
    std::cout << backtest::result_value(built).dump(2) << "\n";
    return;
  }
  char elapsed[32];
  // Two decimals: 3.14159 seconds print as "3.14 s".
  std::snprintf(elapsed, sizeof elapsed, "%.2f s", seconds);
  std::cout << "built " << built.start_date << " to " << built.end_date << " into " << options.store << ": "
            << built.datasets << " datasets and " << built.benchmark_series << " benchmark series, " << built.dates
            << " dates x " << built.instruments << " instruments, " << elapsed << "\n";
  if (!built.kept.empty()) std::cout << "kept the supplemented components " << messages::joined(built.kept) << "\n";
  if (!built.dropped.empty())
    std::cout << "dropped the supplemented components " << messages::joined(built.dropped) << "\n";
}

void run_build(const BuildOptions& options) {
  // Dates, store and database are all checked before any status is shown or anything is read.
  const DateRange range = checked_range(options.start, options.end);
  check_writable_directory("--store", options.store);
  std::shared_ptr<SqliteFactorService> database = open_factor_database(options.db);

  StatusLine status(options.flags.quiet);
  backtest::StoreBuildOptions build;
  build.start_date = *range.start;
  build.end_date = *range.end;
  build.batch = options.batch;
  build.allow_empty = options.allow_empty;
  build.drop_components = backtest::parse_name_list(Value(options.drop_components));
  // The count of parsed absent indexes also lowers the expected number of reads below.
  build.absent_indexes = backtest::parse_name_list(Value(options.absent_indexes));
  build.strict = options.flags.strict;
  build.lock = writer_lock_options(options.flags.wait, status);
  // The callback holds status by reference, so it must not outlive this function.
  build.progress = [&status](const std::string& text) { status.show(text); };
  // A batch build has no fixed number of reads, so it passes no expected count. The scoped service
  // lives to the end of run_build, covering build_into_store.
  ScopedFactorService installed(std::make_shared<ObservedFactorService>(
      database, status, options.batch ? std::nullopt : std::optional<int>(expected_full_reads(build.absent_indexes.size()))));
  const backtest::StoreBuild built =
      with_refused_warnings_printed([&] { return backtest::build_into_store(options.store, build); });
  // The status line is finished before the warnings and the summary are printed.
  status.finish();
  print_data_warnings(built.warnings);
  // The build's own time: a wait for another writer's lock is not part of it.
  print_summary(options, built, built.timings.build + built.timings.write);
  // Written all the same (a new store, or --allow-empty), but a store without data is worth a word.
  if (built.dates == 0) std::cerr << messages::empty_new_store(built.start_date, built.end_date, options.store) << "\n";
}

}  // namespace

void add_build_command(CLI::App& app) {
  auto [cmd, options] = add_command(
      app, "build", "Build prepared data from a factor database into a store (replacing it)", run_build, help::BUILD);
  add_database_option(cmd, options.db);
  cmd.add_option("--start", options.start, std::string("first date (") + messages::DATE_FORMS + ")")->required();
  cmd.add_option("--end", options.end, std::string("last date (") + messages::DATE_FORMS + ")")->required();
  add_store_option(cmd, options.store, "store directory to write (replaced as a whole)");
  cmd.add_flag("--batch", options.batch, "read everything in one batch query, single reads where it falls short");
  // Both flags write options.batch, so either turns batch reading on; the empty group keeps
  // --incremental out of the help.
  cmd.add_flag("--incremental", options.batch)->group("");  // the former name of --batch
  cmd.add_flag("--allow-empty", options.allow_empty,
                "write a build that holds no date even over a store that holds data");
  cmd.add_option("--drop-components", options.drop_components,
                  "supplemented components to leave out of the store instead of building them again, "
                  "comma-separated");
  cmd.add_option("--absent-indexes", options.absent_indexes,
                  "membership factors you have no data for, comma-separated: not read, stored without a member, "
                  "noted (not an error) by check");
  add_writing_flags(cmd, options.flags,
                    "write nothing when the build has a data warning (a factor without a usable row, dropped or "
                    "repeated rows, an empty dataset or benchmark)",
                    "print the summary as JSON");
}

}  // namespace velmora::tool
