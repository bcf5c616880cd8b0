/*
 * Registers the package command. It checks that --store is an existing directory and --out a
 * writable file, then packs the store into a zip archive through the backtest library. While the
 * library works, a status line reads "packing …". The line is cleared before the printed count of
 * packed files, so the summary starts on a fresh line.
 */
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "help_texts.h"
#include "progress.h"
#include "velmora/backtest/package.h"

namespace velmora::tool {

namespace {

struct PackageOptions {
  std::string store, out;
  bool quiet = false;
};

void run_package(const PackageOptions& options) {
  check_existing_directory("--store", options.store);
  check_writable_file("--out", options.out);
  StatusLine status(options.quiet);
  status.show("packing " + options.store);
  std::size_t files = backtest::pack_store_archive(options.store, options.out);
  status.finish();
  std::cout << "packed " << files << " files of " << options.store << " into " << options.out << "\n";
}

}  // namespace

void add_package_command(CLI::App& app) {
  auto [cmd, options] =
      add_command(app, "package", "Pack a store into a zip archive (the publisher's side)", run_package, help::PACKAGE);
  add_store_option(cmd, options.store);
  cmd.add_option("--out", options.out, "zip archive to write")->required();
  add_quiet_flag(cmd, options.quiet);
}

}  // namespace velmora::tool
