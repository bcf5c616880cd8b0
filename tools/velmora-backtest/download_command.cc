/*
 * Registers the download command and runs it. The --api address is normalised and an HTTP client
 * is built with the token, the store is checked writable, and download_into_store fetches and
 * unpacks the package under the writer lock. While the status line is enabled, progress and
 * unpacking callbacks feed it. After the status line finishes, the result is printed either as
 * JSON or as a summary with notes.
 */
#include <iostream>

#include "checks.h"
#include "command_options.h"
#include "commands.h"
#include "failure.h"
#include "help_texts.h"
#include "messages.h"
#include "progress.h"
#include "velmora/backtest/store_download.h"
#include "velmora/http_client.h"

namespace velmora::tool {

namespace {

struct DownloadOptions {
  std::string api, token, store;
  bool flatten = false;
  WritingFlags flags;
};

// The base address without the trailing "/" that would double the one every API path starts with.
std::string base_address(std::string api) {
  while (api.ends_with('/')) api.pop_back();
  if (api.empty()) throw UsageError(messages::EMPTY_API);
  return api;
}

void run_download(const DownloadOptions& options) {
  HttpClient http(base_address(options.api), options.token);
  check_writable_directory("--store", options.store);

  StatusLine status(options.flags.quiet);
  backtest::StoreDownloadOptions download;
  download.lock = writer_lock_options(options.flags.wait, status);
  // The callbacks capture status by reference; they are set only when it is enabled, and status
  // outlives the download call that invokes them.
  if (status.enabled()) {
    download.progress = [&status](std::uint64_t received, std::optional<std::uint64_t> total) {
      status.show(transfer_bar(received, total));
    };
    // With 10 members, done = 3 shows "unpacking 3 of 10 files"; done = 10 switches to the
    // checking text.
    download.unpacking = [&status](std::uint64_t done, std::uint64_t total) {
      // After the last member the package is checked and put in place, which reports nothing on its own.
      status.show(done < total ? "unpacking " + std::to_string(done) + " of " + std::to_string(total) + " files"
                               : "checking the package and putting it in place");
    };
  }
  status.show("asking for the package address");
  const backtest::StoreDownload fetched = backtest::download_into_store(http, options.store, download);
  status.finish();

  // JSON output returns early, so the flatten note and the kept-files count appear only in the
  // text summary.
  if (options.flags.json) {
    std::cout << backtest::result_value(fetched).dump(2) << "\n";
    return;
  }
  // The note is printed only when the library lifted a nested directory without --flatten asking
  // for it.
  if (fetched.lifted && !options.flatten) std::cout << messages::flattened(*fetched.lifted, fetched.store.string()) << "\n";
  std::cout << "benchmark package unpacked into " << fetched.store.string() << "\n";
  if (fetched.kept_files > 0) std::cout << messages::kept_files(fetched.kept_files) << "\n";
}

}  // namespace

void add_download_command(CLI::App& app) {
  auto [cmd, options] =
      add_command(app, "download", "Download and unpack the benchmark data package", run_download, help::DOWNLOAD);
  cmd.add_option("--api", options.api, "base URL of the cloud service")->required();
  cmd.add_option("--token", options.token, "access token of the cloud service")->envname("VELMORA_TOKEN");
  add_store_option(cmd, options.store, "store directory to unpack into");
  cmd.add_flag("--flatten", options.flatten,
                "lift a single nested directory up into the store directory (done anyway when the package is "
                "one folder, with a note)");
  add_writing_flags(cmd, options.flags,
                    "", "print the summary as JSON", "no progress bar on the terminal");
}

}  // namespace velmora::tool
