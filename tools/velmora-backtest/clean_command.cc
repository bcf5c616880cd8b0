/*
 * Registers the clean command and runs it on a store directory. run_clean checks that the
 * directory exists, then takes one of two paths: under --dry-run it only finds the leftovers,
 * otherwise it checks the directory is writable and removes them under the writer lock, showing
 * the wait on a status line. Either way each leftover gets a line on stdout, followed by a total
 * or a note that there was none.
 */
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "help_texts.h"
#include "leftovers.h"
#include "progress.h"

namespace velmora::tool {

namespace {

struct CleanOptions {
  std::string store;
  bool dry_run = false;
  bool wait = false;
};

void run_clean(const CleanOptions& options) {
  check_existing_directory("--store", options.store);
  std::vector<StoreLeftover> leftovers;
  // A dry run skips both the writability check and the lock, so it also works on a read-only
  // store.
  if (options.dry_run) {
    leftovers = find_leftovers(options.store, leftover_finders());
  } else {
    check_writable_directory("--store", options.store);
    StatusLine status(false);
    leftovers = remove_leftovers(options.store, leftover_finders(), writer_lock_options(options.wait, status));
    status.finish();
  }
  for (const auto& leftover : leftovers) std::cout << leftover_line(leftover) << "\n";
  if (leftovers.empty()) {
    std::cout << "no leftovers around the store " << options.store << "\n";
  } else {
    std::cout << (options.dry_run ? "would remove " : "removed ") << leftover_total(leftovers) << "\n";
  }
}

}  // namespace

void add_clean_command(CLI::App& app) {
  auto [cmd, options] = add_command(app, "clean", "Remove what interrupted writes and downloads left around a store",
                                     run_clean, help::CLEAN);
  add_store_option(cmd, options.store);
  cmd.add_flag("--dry-run", options.dry_run, "list what would be removed, remove nothing");
  add_wait_flag(cmd, options.wait);
}

}  // namespace velmora::tool
