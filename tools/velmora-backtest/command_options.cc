/*
 * Defines the shared option helpers, each binding a CLI11 option or flag to a variable the caller
 * keeps alive, so every command spells and requires it the same way; the templated add_command in
 * the header builds on the plain one here.
 */
#include "command_options.h"

namespace velmora::tool {

CLI::App* add_command(CLI::App& app, const std::string& name, const std::string& description,
                      const std::string& footer) {
  CLI::App* cmd = app.add_subcommand(name, description);
  // An empty footer attaches nothing, so a command without a long help text shows none.
  if (!footer.empty()) cmd->footer(footer);
  return cmd;
}

void add_store_option(CLI::App& cmd, std::string& store, const std::string& help) {
  cmd.add_option("--store", store, help)->required();
}

void add_database_option(CLI::App& cmd, std::string& db, const std::string& help) {
  cmd.add_option("--db", db, help)->required();
}

void add_wait_flag(CLI::App& cmd, bool& wait) {
  cmd.add_flag("--wait", wait, "wait for another writer of the store to finish instead of failing");
}

void add_writing_flags(CLI::App& cmd, WritingFlags& flags, const std::string& strict_help, const std::string& json_help,
                       const std::string& quiet_help) {
  add_wait_flag(cmd, flags.wait);
  // An empty strict_help leaves --strict unregistered and flags.strict false; the download command
  // passes "".
  if (!strict_help.empty()) cmd.add_flag("--strict", flags.strict, strict_help);
  cmd.add_flag("--json", flags.json, json_help);
  cmd.add_flag("--quiet", flags.quiet, quiet_help);
}

void add_quiet_flag(CLI::App& cmd, bool& quiet) { cmd.add_flag("--quiet", quiet, NO_PROGRESS); }

}  // namespace velmora::tool
