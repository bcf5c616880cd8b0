/*
 * Gathers the tool's own failure, usage and note texts as inline constants and string builders,
 * which main and the commands compose into single lines. None of them prints anything itself. The
 * builders take the option's name and the offending value, so one text serves every option that
 * fails the same way. Counts pass through their singular or plural wording here. main puts the
 * see_help pointer after each usage text.
 */
#pragma once

// Every text the tool itself prints on a failure or as a note, in one place. The libraries' messages are
// printed as they are; these are only the tool's own.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::tool::messages {

// An empty list reads "(none)", so a message never ends on a bare "holds: ". Otherwise names are
// joined with commas: {"a","b"} gives "a, b".
inline std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "(none)";
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// With no command the pointer goes to the whole help, "see 'velmora-backtest --help'". With
// "build" it becomes "see 'velmora-backtest build --help'".
inline std::string see_help(const std::string& command) {
  return "see 'velmora-backtest " + (command.empty() ? std::string() : command + " ") + "--help'";
}

inline std::string unknown_command(const std::string& name) { return "unknown command '" + name + "'"; }
inline constexpr const char* NO_COMMAND = "no command given";
inline constexpr const char* HELP_ARGUMENTS = "help takes at most one command";

inline constexpr const char* PERMISSIONS_REDERIVED =
    "the store's buy and sell permissions had been derived by an older rule (suspended stocks tradable); they "
    "were derived again over its whole range";

// Every form of date the tool accepts, for its help and its usage errors.
inline constexpr const char* DATE_FORMS = "YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD";

// The accepted forms go into the error itself: ("--start", "abc") gives "--start 'abc' is not a
// date: use " followed by DATE_FORMS.
inline std::string invalid_date(const std::string& option, const std::string& text) {
  return option + " '" + text + "' is not a date: use " + DATE_FORMS;
}

// What the tool was doing when `command` failed, before the library's message.
inline std::string failed_command(const std::string& command) {
  // A command without an entry here falls back to "<command> failed". For example, import, which
  // main registers, gives "import failed".
  if (command == "sample") return "cannot write the sample database";
  if (command == "build") return "cannot build the store";
  if (command == "load") return "cannot load the store";
  if (command == "supplement") return "cannot supplement the store";
  if (command == "download") return "cannot download the benchmark package";
  if (command == "update") return "cannot update the store";
  if (command == "package") return "cannot pack the store";
  if (command == "verify") return "the store did not verify";
  if (command == "check") return "the store did not pass the check";
  if (command == "report") return "cannot write the report";
  if (command == "clean") return "cannot clean up around the store";
  return command + " failed";
}

inline std::string start_after_end(const std::string& start, const std::string& end) {
  return "--start " + start + " is after --end " + end + ": the range holds no date";
}

inline std::string from_after_end(const std::string& from, const std::string& end) {
  return "--from " + from + " is after --end " + end + ": there is nothing to read again";
}

// `choices` is inserted as given, so the caller words the alternatives: ("--mode", "x", "a or b")
// gives "--mode must be a or b, not 'x'".
inline std::string not_a_choice(const std::string& option, const std::string& value, const std::string& choices) {
  std::string text = option;
  text += " must be ";
  text += choices;
  text += ", not '";
  text += value;
  text += "'";
  return text;
}

// Only words the range; the check itself belongs to the caller. ("--n", 0, 1, 8) gives "--n must
// be between 1 and 8, not 0".
inline std::string out_of_range(const std::string& option, std::int64_t value, std::int64_t low, std::int64_t high) {
  return option + " must be between " + std::to_string(low) + " and " + std::to_string(high) + ", not " +
         std::to_string(value);
}

inline std::string not_a_directory(const std::string& option, const std::string& path) {
  return option + " " + path + " is a file, not a directory";
}

// Names `ancestor` beside `path`, so the message points at the component that blocks creating the
// path, not at the path itself.
inline std::string ancestor_not_a_directory(const std::string& option, const std::string& path,
                                            const std::string& ancestor) {
  return option + " " + path + " cannot be created: " + ancestor + " is not a directory";
}

inline std::string not_writable(const std::string& option, const std::string& path, const std::string& reason) {
  return option + " " + path + " is not writable: " + reason;
}

inline std::string no_such_directory(const std::string& option, const std::string& path) {
  return option + " " + path + " is not a directory";
}

// Points to --force as the way to replace what already exists at the path.
inline std::string exists_without_force(const std::string& option, const std::string& path) {
  return option + " " + path + " exists: give --force to replace it";
}

inline std::string is_a_directory(const std::string& option, const std::string& path) {
  return option + " " + path + " is a directory";
}

// Names metadata.pkl, since its absence is what this message reports as no store.
inline std::string no_store(const std::string& path) {
  return "no prepared-data store at " + path + " (metadata.pkl is missing)";
}

inline constexpr const char* NO_COMPONENTS = "--components names no component factor";
inline constexpr const char* EMPTY_API = "--api names no address";

// Both lists pass through joined, so a store with no datasets reads "it holds: (none)".
inline std::string unknown_datasets(const std::vector<std::string>& asked, const std::vector<std::string>& held) {
  return "the store holds no dataset " + joined(asked) + "; it holds: " + joined(held);
}

inline std::string unknown_components(const std::vector<std::string>& asked, const std::vector<std::string>& held) {
  return "the store lists no component " + joined(asked) + "; it lists: " + joined(held);
}

// After the library's refusal of a build without dates over a store that holds data.
inline constexpr const char* ALLOW_EMPTY_HINT = " (--allow-empty writes it anyway)";

inline std::string empty_new_store(const std::string& start, const std::string& end, const std::string& store) {
  return "note: the build of " + start + " to " + end + " holds no date (the database has no Close rows in that " +
         "range); the store " + store + " was written without data";
}

inline std::string flattened(const std::string& folder, const std::string& store) {
  return "the package held one folder, " + folder + "/; its contents were moved up into " + store;
}

// Singular only for a count of one ("kept 1 file"); zero and every other count take the plural
// ("kept 0 files").
inline std::string kept_files(std::size_t count) {
  return "kept " + std::to_string(count) + (count == 1 ? " file" : " files") +
         " of the previous store that the package does not replace; the store's next write (build, update, "
         "supplement) removes those that no dataset names";
}

// Uses the same singular-for-one rule as kept_files, as does check_errors below.
inline std::string store_faults(const std::string& store, std::size_t count) {
  return "the store " + store + " has " + std::to_string(count) + (count == 1 ? " fault" : " faults");
}

inline std::string check_errors(const std::string& store, std::size_t count) {
  return "the store " + store + " breaks the market's rules in " + std::to_string(count) +
         (count == 1 ? " place" : " places");
}

// The import command's refusals of its own arguments and its failure when the files have problems.
inline std::string not_a_map_entry(const std::string& entry) {
  return "--map entry '" + entry + "' is not COLUMN=FACTOR";
}
inline std::string input_not_a_file(const std::string& path) { return "INPUT '" + path + "' is no file"; }
// `counted_problems` is inserted as the caller phrases it, count included. The dry-run form says
// only that nothing was written; the other form also offers --skip-bad.
inline std::string import_problems(const std::string& counted_problems, bool dry_run) {
  if (dry_run) return counted_problems + " in the files (dry run: nothing written)";
  return counted_problems + " in the files; nothing was written (--skip-bad writes the rows without problems)";
}

}  // namespace velmora::tool::messages
