/*
 * Registers the verify subcommand. run_verify prints each fault the store reports to stdout, then
 * lists leftover files as warnings on stderr with a hint to run clean. Only after that does it
 * throw when there were faults, so leftovers are reported even for an unsound store.
 */
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "help_texts.h"
#include "leftovers.h"
#include "messages.h"
#include "velmora/backtest/store.h"
#include "velmora/errors.h"

namespace velmora::tool {

namespace {

void run_verify(const std::string& store_dir) {
  check_existing_directory("--store", store_dir);
  const std::vector<std::string> faults = backtest::BinaryPreparedDataStore(store_dir).faults();
  for (const auto& fault : faults) std::cout << fault << "\n";
  // Leftovers waste disk but do not make the store unsound: warnings, the exit status unchanged.
  const std::vector<StoreLeftover> leftovers = find_leftovers(store_dir, leftover_finders());
  for (const auto& leftover : leftovers) std::cerr << "warning: leftover " << leftover_line(leftover) << "\n";
  if (!leftovers.empty()) {
    std::cerr << "warning: " << leftover_total(leftovers) << "; velmora-backtest clean --store " << store_dir
              << " removes them\n";
  }
  // The thrown error carries only the fault count; the faults themselves were printed above.
  if (!faults.empty()) throw VelmoraError(messages::store_faults(store_dir, faults.size()));
  std::cout << "the store " << store_dir << " is sound\n";
}

}  // namespace

void add_verify_command(CLI::App& app) {
  // Shared so the parsed value outlives this function inside the callback.
  auto store = std::make_shared<std::string>();
  CLI::App* cmd = add_command(app, "verify", "Check every file of a store; print every fault (exit 1 on any)",
                              help::VERIFY);
  add_store_option(*cmd, *store);
  cmd->callback([store] { run_verify(*store); });
}

}  // namespace velmora::tool
