#include <cstdio>
#include <iostream>

#include "checks.h"
#include "commands.h"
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
  bool quiet = false;
  bool json = false;
  bool wait = false;
  bool strict = false;
};

// A full build makes one read per build input and component factor it reads, and one for the benchmarks.
int expected_full_reads(std::size_t absent_indexes) {
  return static_cast<int>(backtest::BUILD_INPUT_NAMES.size() + backtest::get_component_factor_names().size() + 1 -
                          absent_indexes);
}

void print_summary(const BuildOptions& options, const backtest::StoreBuild& built, double seconds) {
  if (options.json) {
    std::cout << backtest::result_value(built).dump(2) << "\n";
    return;
  }
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f s", seconds);
  std::cout << "built " << built.start_date << " to " << built.end_date << " into " << options.store << ": "
            << built.datasets << " datasets and " << built.benchmark_series << " benchmark series, " << built.dates
            << " dates x " << built.instruments << " instruments, " << elapsed << "\n";
  if (!built.kept.empty()) std::cout << "kept the supplemented components " << messages::joined(built.kept) << "\n";
  if (!built.dropped.empty())
    std::cout << "dropped the supplemented components " << messages::joined(built.dropped) << "\n";
}

void run_build(const BuildOptions& options) {
  const DateRange range = checked_range(options.start, options.end);
  check_writable_directory("--store", options.store);
  std::shared_ptr<SqliteFactorService> database = open_factor_database(options.db);

  StatusLine status(options.quiet);
  backtest::StoreBuildOptions build;
  build.start_date = *range.start;
  build.end_date = *range.end;
  build.batch = options.batch;
  build.allow_empty = options.allow_empty;
  build.drop_components = backtest::parse_name_list(Value(options.drop_components));
  build.absent_indexes = backtest::parse_name_list(Value(options.absent_indexes));
  build.strict = options.strict;
  build.lock = writer_lock_options(options.wait, status);
  build.progress = [&status](const std::string& text) { status.show(text); };
  ScopedFactorService installed(std::make_shared<ObservedFactorService>(
      database, status, options.batch ? std::nullopt : std::optional<int>(expected_full_reads(build.absent_indexes.size()))));
  const backtest::StoreBuild built =
      with_refused_warnings_printed([&] { return backtest::build_into_store(options.store, build); });
  status.finish();
  print_data_warnings(built.warnings);
  // The build's own time: a wait for another writer's lock is not part of it.
  print_summary(options, built, built.timings.build + built.timings.write);
  // Written all the same (a new store, or --allow-empty), but a store without data is worth a word.
  if (built.dates == 0) std::cerr << messages::empty_new_store(built.start_date, built.end_date, options.store) << "\n";
}

}  // namespace

void add_build_command(CLI::App& app) {
  auto options = std::make_shared<BuildOptions>();
  CLI::App* cmd = app.add_subcommand("build", "Build prepared data from a factor database into a store (replacing it)");
  cmd->footer(
      "Every build replaces the store's whole content with the dates from --start to --end.\n"
      "The components supplemented into the store are built again and kept (--drop-components leaves the\n"
      "named ones out); a build that finds no date is not written over a store that holds data unless\n"
      "--allow-empty is given.\n"
      "--db is a SQLite file of the tables factor_values (factor, order_book_id, date, value) and\n"
      "index_daily (order_book_id, date, close, daily_return), dates as YYYY-MM-DD (docs/factor_service.md).\n"
      "It must hold the five membership factors rq_index_components_new_ + 000300.XSHG, 000905.XSHG,\n"
      "000852.XSHG, 399303.XSHE and 932000.INDX; without an index's data, give it rows of value 0 (no member)\n"
      "or name it in --absent-indexes: its mask then has no member, and updates of the store keep it so.");
  cmd->add_option("--db", options->db, "factor database (SQLite)")->required();
  cmd->add_option("--start", options->start, std::string("first date (") + messages::DATE_FORMS + ")")->required();
  cmd->add_option("--end", options->end, std::string("last date (") + messages::DATE_FORMS + ")")->required();
  cmd->add_option("--store", options->store, "store directory to write (replaced as a whole)")->required();
  cmd->add_flag("--batch", options->batch, "read everything in one batch query, single reads where it falls short");
  cmd->add_flag("--incremental", options->batch)->group("");  // the former name of --batch
  cmd->add_flag("--allow-empty", options->allow_empty,
                "write a build that holds no date even over a store that holds data");
  cmd->add_option("--drop-components", options->drop_components,
                  "supplemented components to leave out of the store instead of building them again, "
                  "comma-separated");
  cmd->add_option("--absent-indexes", options->absent_indexes,
                  "membership factors you have no data for, comma-separated: not read, stored without a member, "
                  "noted (not an error) by check");
  cmd->add_flag("--wait", options->wait, "wait for another writer of the store to finish instead of failing");
  cmd->add_flag("--strict", options->strict,
                "write nothing when the build has a data warning (a factor without a usable row, dropped or "
                "repeated rows, an empty dataset or benchmark)");
  cmd->add_flag("--json", options->json, "print the summary as JSON");
  cmd->add_flag("--quiet", options->quiet, "no progress on the terminal");
  cmd->callback([options] { run_build(*options); });
}

}  // namespace velmora::tool
