/*
 * Registers the supplement subcommand, which adds missing index-membership matrices for named
 * components to an existing store. run_supplement parses the comma-separated names and checks that
 * the store directory exists and is writable. It opens the factor database behind an observed
 * wrapper installed for the run, calls supplement_store under the writer lock, and prints the data
 * warnings followed by either the JSON result or the added names.
 */
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "data_warnings.h"
#include "failure.h"
#include "messages.h"
#include "progress.h"
#include "velmora/backtest/result_values.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::tool {

namespace {

struct SupplementOptions {
  std::string store, db, components;
  WritingFlags flags;
};

void run_supplement(const SupplementOptions& options) {
  std::vector<std::string> names = backtest::parse_name_list(Value(options.components));
  // An empty list is refused before any file is checked or opened.
  if (names.empty()) throw UsageError(messages::NO_COMPONENTS);
  check_existing_directory("--store", options.store);
  check_writable_directory("--store", options.store);
  std::shared_ptr<SqliteFactorService> database = open_factor_database(options.db);

  StatusLine status(options.flags.quiet);
  // The observed service stays installed until this function returns. It is given the number of
  // components.
  ScopedFactorService installed(
      std::make_shared<ObservedFactorService>(database, status, static_cast<int>(names.size())));
  backtest::StoreSupplementOptions supplement;
  supplement.lock = writer_lock_options(options.flags.wait, status);
  supplement.progress = [&status](const std::string& text) { status.show(text); };
  supplement.strict = options.flags.strict;
  const backtest::StoreSupplement result =
      with_refused_warnings_printed([&] { return backtest::supplement_store(options.store, names, supplement); });
  status.finish();
  print_data_warnings(result.warnings);

  if (options.flags.json) {
    std::cout << backtest::result_value(result).dump(2) << "\n";
    return;
  }
  // Nothing added and no exception means the store already held each named component.
  if (result.added.empty()) std::cout << "nothing to supplement: the store holds every named component\n";
  for (const auto& name : result.added) std::cout << name << "\n";
}

}  // namespace

void add_supplement_command(CLI::App& app) {
  auto [cmd, options] =
      add_command(app, "supplement", "Add missing index-membership matrices to a store", run_supplement);
  add_store_option(cmd, options.store);
  add_database_option(cmd, options.db);
  cmd.add_option("--components", options.components, "component factor names, comma-separated")->required();
  add_writing_flags(cmd, options.flags,
                    "write nothing when the reads have a data warning", "print the summary as JSON");
}

}  // namespace velmora::tool
