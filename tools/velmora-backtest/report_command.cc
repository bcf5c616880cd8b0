/*
 * Registers the report subcommand. Its --store and --out values fill shared strings that the
 * callback passes to run_report, which checks that the store directory exists and the output file
 * is writable before it writes the page and prints a line naming both.
 */
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "help_texts.h"
#include "velmora/backtest/store_report.h"

namespace velmora::tool {

namespace {

void run_report(const std::string& store_dir, const std::string& out) {
  check_existing_directory("--store", store_dir);
  check_writable_file("--out", out);
  backtest::write_store_report(store_dir, out);
  std::cout << "wrote the report on " << store_dir << " to " << out << "\n";
}

}  // namespace

void add_report_command(CLI::App& app) {
  // The callback outlives this function, so the parsed strings are held by shared pointers that
  // the lambda co-owns.
  auto store = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  CLI::App* cmd = add_command(app, "report", "Write one self-contained HTML page about a store", help::REPORT);
  add_store_option(*cmd, *store);
  cmd->add_option("--out", *out, "the HTML file to write")->required();
  cmd->callback([store, out] { run_report(*store, *out); });
}

}  // namespace velmora::tool
