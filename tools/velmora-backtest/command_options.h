#pragma once

// The options several commands share, each written once: the same name, help text and requirement wherever
// a command takes it.

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace velmora::tool {

// Adds the command `name`, listed with `description`; `footer`, when given, is printed below its options.
CLI::App* add_command(CLI::App& app, const std::string& name, const std::string& description,
                      const std::string& footer = "");

// A command and the options it is run with: `options` live as long as the application.
template <typename Options>
struct Command {
  CLI::App& command;
  Options& options;
};

// Adds the command `name`, as above, which runs `run` with its options when it is selected.
template <typename Options>
Command<Options> add_command(CLI::App& app, const std::string& name, const std::string& description,
                             void (*run)(const Options&), const std::string& footer = "") {
  auto options = std::make_shared<Options>();
  CLI::App* cmd = add_command(app, name, description, footer);
  cmd->callback([options, run] { run(*options); });
  return {*cmd, *options};
}

// --store, required: the store directory the command works on.
void add_store_option(CLI::App& cmd, std::string& store, const std::string& help = "store directory");

// --db, required: the factor database the command reads or writes.
void add_database_option(CLI::App& cmd, std::string& db, const std::string& help = "factor database (SQLite)");

// --wait: wait for another writer of the store instead of failing.
void add_wait_flag(CLI::App& cmd, bool& wait);

// The help of --quiet.
inline constexpr const char* NO_PROGRESS = "no progress on the terminal";

// What a command that writes a store is told about waiting, refusing and printing.
struct WritingFlags {
  bool wait = false;    // --wait
  bool strict = false;  // --strict
  bool json = false;    // --json
  bool quiet = false;   // --quiet
};

// --wait, --strict, --json and --quiet, in that order, with the help texts given; an empty `strict_help`: the
// command takes no --strict.
void add_writing_flags(CLI::App& cmd, WritingFlags& flags, const std::string& strict_help, const std::string& json_help,
                       const std::string& quiet_help = NO_PROGRESS);

// --quiet alone, for a command that prints no JSON.
void add_quiet_flag(CLI::App& cmd, bool& quiet);

}  // namespace velmora::tool
