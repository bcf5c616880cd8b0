#include <iostream>

#include "checks.h"
#include "commands.h"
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
  auto store = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("report", "Write one self-contained HTML page about a store");
  cmd->footer(
      "The page needs no network and runs no script: the check's summary and worst findings,\n"
      "instruments with a close per day, members per index per day, suspended and limit-locked\n"
      "instruments per day, missing values by dataset and month, the benchmarks' cumulative returns and\n"
      "the store's facts (range, shapes, size, components, permission rule, update basis, last update).");
  cmd->add_option("--store", *store, "store directory")->required();
  cmd->add_option("--out", *out, "the HTML file to write")->required();
  cmd->callback([store, out] { run_report(*store, *out); });
}

}  // namespace velmora::tool
