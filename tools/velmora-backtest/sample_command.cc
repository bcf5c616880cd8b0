/*
 * Registers the sample subcommand, which writes a synthetic factor database. Parsed values land in
 * SampleCommandOptions, whose defaults are taken from a default SampleOptions. run_sample
 * range-checks them into a SampleOptions and refuses to replace an existing file unless --force is
 * given. It then writes the database while a status line reports progress day by day, and prints a
 * summary of the rows written.
 */
#include <cctype>
#include <filesystem>
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "failure.h"
#include "messages.h"
#include "progress.h"
#include "velmora/sample_database.h"

namespace velmora::tool {

namespace {

// Beyond these a sample is no longer a sample: the library's instrument limit, and a century of weekdays.
constexpr std::int64_t MAX_INSTRUMENTS = 11000;
constexpr std::int64_t MAX_DAYS = 26000;

struct SampleCommandOptions {
  std::string db, start = SampleOptions{}.start;
  // Held signed, so a negative entry is refused by the 1-to-limit check instead of wrapping to a
  // huge size_t.
  std::int64_t instruments = static_cast<std::int64_t>(SampleOptions{}.instruments);
  std::int64_t days = static_cast<std::int64_t>(SampleOptions{}.days);
  std::uint64_t seed = SampleOptions{}.seed;
  std::string layout = "by-date";
  bool force = false;
  bool quiet = false;
};

// The row layout --layout names, in any case.
RowLayout checked_layout(const std::string& text) {
  std::string name;
  // Lowercased byte by byte, so "By-Factor" matches by-factor. The unsigned char cast keeps
  // tolower defined for bytes above 127.
  for (char c : text) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "by-date") return RowLayout::by_date;
  if (name == "by-factor") return RowLayout::by_factor;
  throw UsageError(messages::not_a_choice("--layout", text, "by-date or by-factor"));
}

void run_sample(const SampleCommandOptions& options) {
  SampleOptions sample;
  sample.instruments = static_cast<std::size_t>(checked_size("--instruments", options.instruments, 1, MAX_INSTRUMENTS));
  sample.days = static_cast<std::size_t>(checked_size("--days", options.days, 1, MAX_DAYS));
  sample.start = checked_date("--start", options.start);
  sample.seed = options.seed;
  sample.layout = checked_layout(options.layout);
  check_writable_file("--db", options.db);
  // The error_code overload of exists does not throw. When existence cannot be determined it
  // yields false, and the file is treated as absent.
  std::error_code error;
  if (!options.force && std::filesystem::exists(options.db, error))
    throw UsageError(messages::exists_without_force("--db", options.db));

  StatusLine status(options.quiet);
  status.show("writing the sample database " + options.db);
  // The callback is set only when the status line shows, so a quiet run builds no per-day message.
  if (status.enabled()) {
    // status and options are captured by reference; both live until write_sample_database returns.
    sample.progress = [&status, &options](std::size_t done, std::size_t total) {
      // After the last day the table's index is built, which reports nothing on its own.
      status.show(done < total ? "writing the sample database " + options.db + ": day " + std::to_string(done) +
                                     " of " + std::to_string(total) + ", " +
                                     share_and_estimate(done, total, status.elapsed_seconds())
                               : "indexing the sample database " + options.db);
    };
  }
  SampleSummary summary = write_sample_database(options.db, sample);
  status.finish();
  std::cout << "wrote " << options.db << ": " << summary.instruments << " instruments, " << summary.days
            << " trading days (" << summary.first_date << " to " << summary.last_date << "), "
            << summary.factor_rows << " factor rows, " << summary.index_rows << " index rows\n";
}

}  // namespace

void add_sample_command(CLI::App& app) {
  // Binds the subcommand and the options object that parsing fills for run_sample.
  auto [cmd, options] =
      add_command(app, "sample", "Write a synthetic factor database (deterministic per seed)", run_sample);
  add_database_option(cmd, options.db, "database file to write");
  cmd.add_flag("--force", options.force, "replace the file --db names when it exists");
  // capture_default_str makes the help text show the default taken from SampleCommandOptions.
  cmd.add_option("--instruments", options.instruments, "number of instruments (1 to 11000)")->capture_default_str();
  cmd.add_option("--days", options.days, "number of trading days (1 to 26000)")->capture_default_str();
  cmd.add_option("--start", options.start, std::string("first date (") + messages::DATE_FORMS + ")")->capture_default_str();
  cmd.add_option("--seed", options.seed, "random seed")->capture_default_str();
  cmd.add_option("--layout", options.layout, "row order: by-date (every factor of a day together) or by-factor")
      ->capture_default_str();
  add_quiet_flag(cmd, options.quiet);
}

}  // namespace velmora::tool
