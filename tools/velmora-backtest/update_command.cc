/*
 * Registers the update subcommand, which extends a prepared-data store to a new end date.
 * run_update validates --end, which defaults to today's local date, and the optional --from, which
 * may not come after it. It checks the store directory and runs update_store under the writer
 * lock, with the factor database behind an observing wrapper. An update refused by its check
 * prints the check's leading errors and rethrows. Otherwise the notes go to stderr, followed by
 * either the JSON result or a summary line and the check of the re-read rows.
 */
#include <ctime>
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "data_warnings.h"
#include "failure.h"
#include "messages.h"
#include "progress.h"
#include "velmora/backtest/result_values.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora::tool {

namespace {

struct UpdateOptions {
  std::string db, store, end, from;
  // How many of the last stored days are read again and compared when the database keeps no record
  // of changes.
  std::size_t reread_days = 5;
  WritingFlags flags;
};

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r is the reentrant POSIX form. The date is local time, not UTC.
  localtime_r(&now, &local);
  // Eight digits from %Y%m%d plus the terminating NUL.
  char text[9];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

// Errors of the check after a write shown on the terminal; `check` shows them all.
constexpr std::size_t PRINTED_CHECK_ERRORS = 5;

void print_summary(const backtest::StoreUpdate& result, const std::string& store, double seconds) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f s", seconds);
  // An unchanged store gets a single line and no date or instrument counts.
  if (result.outcome == backtest::StoreUpdate::Outcome::unchanged) {
    std::cout << "store " << store << " unchanged: nothing new up to " << result.end_date << " (" << elapsed
              << "); last day with data " << result.data_end_date << "\n";
    return;
  }
  std::cout << (result.outcome == backtest::StoreUpdate::Outcome::rebuilt ? "rebuilt " : "updated ") << store
            << " to " << result.end_date << ": " << result.added_dates.size() << " new dates";
  if (!result.added_dates.empty())
    std::cout << " (" << result.added_dates.front() << " to " << result.added_dates.back() << ")";
  std::cout << ", " << result.added_instruments.size() << " new instruments";
  // At most five instruments are named. With seven added, the first five follow " (" and " ...)"
  // closes the list; with three, a plain ")" closes it.
  for (std::size_t i = 0; i < result.added_instruments.size() && i < 5; ++i)
    std::cout << (i ? " " : " (") << result.added_instruments[i];
  if (!result.added_instruments.empty()) std::cout << (result.added_instruments.size() > 5 ? " ...)" : ")");
  std::cout << ", re-read from " << result.reread_from << ", " << elapsed << "; last day with data "
            << result.data_end_date << "\n";
}

// The check of the new rows from the re-read date `from` on: its counts, and the errors worth a look (the
// independent ones, which the check lists before any finding that follows from another).
void print_check(std::ostream& out, const backtest::StoreCheck& check, const std::string& from) {
  const backtest::CheckSummary& summary = check.summary;
  out << "checked from " << from << ": " << summary.errors << " errors, " << summary.warnings
      << " warnings (velmora-backtest check lists them)\n";
  std::size_t shown = 0;
  for (const auto& finding : check.findings) {
    // Stops at the first finding that has a cause or is not an error, relying on the check listing
    // independent errors first. Because shown++ compares before incrementing, the sixth
    // independent error breaks the loop, so five are printed.
    if (finding.cause || finding.severity != backtest::CheckSeverity::error || shown++ == PRINTED_CHECK_ERRORS)
      break;
    out << "  error " << finding.rule << " " << (finding.date.empty() ? "-" : finding.date) << " "
        << (finding.instrument.empty() ? "-" : finding.instrument) << ": " << finding.explanation << "\n";
  }
}

void run_update(const UpdateOptions& options) {
  // Both dates pass through checked_date before the from > end comparison, so the two strings are
  // compared in the same form.
  std::string end = checked_date("--end", options.end.empty() ? today() : options.end);
  std::optional<std::string> from;
  if (!options.from.empty()) from = checked_date("--from", options.from);
  if (from && *from > end) throw UsageError(messages::from_after_end(*from, end));
  check_existing_directory("--store", options.store);
  check_writable_directory("--store", options.store);
  std::shared_ptr<SqliteFactorService> database = open_factor_database(options.db);

  // --json also silences the status line, keeping progress text out of a JSON run.
  StatusLine status(options.flags.quiet || options.flags.json);
  ScopedFactorService installed(std::make_shared<ObservedFactorService>(database, status, std::nullopt));
  // The callback captures status by reference; status lives past the update_store call. The lock
  // and strict fields are assigned after construction.
  backtest::StoreUpdateOptions update{end, from, [&](const std::string& text) { status.show(text); }, {}, false};
  update.lock = writer_lock_options(options.flags.wait, status);
  update.strict = options.flags.strict;
  update.reread_days = options.reread_days;
  backtest::StoreUpdate result;
  try {
    result = with_refused_warnings_printed(
        [&] { return backtest::update_store(backtest::BinaryPreparedDataStore(options.store), update); });
  } catch (const backtest::StoreCheckError& refused) {
    // The status line is finished first so the check lines are not mixed into it. The rethrow
    // keeps the command failing.
    status.finish();
    // The refused check is reported from its own first date, since no result with a reread_from
    // exists.
    print_check(std::cerr, refused.check(), refused.check().summary.first_date);
    throw;
  }
  status.finish();
  // Notes, re-read and rebuild reasons go to stderr, leaving stdout for the summary or the JSON.
  if (!result.record_note.empty()) std::cerr << "velmora-backtest: " << result.record_note << "\n";
  if (!result.reread_reason.empty()) std::cerr << "velmora-backtest: " << result.reread_reason << "\n";
  if (!result.rebuild_reason.empty()) std::cerr << "velmora-backtest: " << result.rebuild_reason << "\n";
  if (result.permissions_rederived) std::cerr << "velmora-backtest: " << messages::PERMISSIONS_REDERIVED << "\n";
  print_data_warnings(result.warnings);
  if (options.flags.json) {
    std::cout << backtest::result_value(result).dump(1) << "\n";
  } else {
    print_summary(result, options.store, status.elapsed_seconds());
    // Printed only when the update ran a check; it covers the rows from the re-read date on.
    if (result.check) print_check(std::cout, *result.check, result.reread_from);
  }
}

}  // namespace

void add_update_command(CLI::App& app) {
  auto [cmd, options] =
      add_command(app, "update", "Extend a store to a new end date, reading only the new dates", run_update);
  add_database_option(cmd, options.db);
  add_store_option(cmd, options.store, "store directory to update");
  cmd.add_option("--end", options.end, std::string("new end date (") + messages::DATE_FORMS + "; default today)");
  cmd.add_option("--from", options.from,
                  std::string("re-read from this date on, to take in corrected history (") + messages::DATE_FORMS + ")");
  cmd.add_option("--reread-days", options.reread_days,
                  "for a database without a record of changes: the last stored days to read again and compare "
                  "(default 5)");
  add_writing_flags(cmd, options.flags,
                    "write nothing when the new rows have a data warning (a factor without a usable row, dropped "
                    "or repeated rows, an empty benchmark) or break a rule of the check",
                    "print the result as JSON");
}

}  // namespace velmora::tool
