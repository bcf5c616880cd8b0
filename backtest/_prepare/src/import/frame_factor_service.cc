#include "velmora/backtest/frame_factor_service.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "messages/files.h"
#include "velmora/errors.h"

namespace velmora::backtest {

namespace {

namespace fs = std::filesystem;

fs::path new_temporary_directory() {
  std::string pattern = (fs::temp_directory_path() / "velmora-frames-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw VelmoraError(messages::io_failure(messages::action::CREATE, pattern, errno));
  return pattern;
}

// The frames imported into `directory`/frames.db; the report through `report`, the database's path answered.
fs::path imported(const fs::path& directory, const std::vector<Frame>& frames, ImportOptions options,
                  ImportReport& report) {
  options.dry_run = false;
  const fs::path database = directory / "frames.db";
  report = import_frames_or_refuse(database, frames, options);
  return database;
}

}  // namespace

FrameFactorService::Directory::~Directory() {
  std::error_code ignored;  // a directory already gone, or one the system will not remove, is left as it is
  fs::remove_all(path, ignored);
}

FrameFactorService::FrameFactorService(const std::vector<Frame>& frames, const ImportOptions& options)
    : directory_{new_temporary_directory()}, database_(imported(directory_.path, frames, options, report_)) {
  warnings_ = import_warnings(report_);
}

FrameFactorService::~FrameFactorService() = default;

std::optional<QueryTable> FrameFactorService::get_factors(const FactorSelection& factor,
                                                          const std::optional<std::string>& start_date,
                                                          const std::optional<std::string>& end_date) {
  return database_.get_factors(factor, start_date, end_date);
}

void FrameFactorService::get_factors_by_factor(const std::vector<std::string>& names,
                                               const std::optional<std::string>& start_date,
                                               const std::optional<std::string>& end_date,
                                               const std::function<void(QueryTable piece)>& consume) {
  database_.get_factors_by_factor(names, start_date, end_date, consume);
}

void FrameFactorService::read_ahead(const std::vector<std::string>& names, const std::optional<std::string>& start_date,
                                    const std::optional<std::string>& end_date) {
  database_.read_ahead(names, start_date, end_date);
}

void FrameFactorService::forget_read_ahead() { database_.forget_read_ahead(); }

std::optional<QueryTable> FrameFactorService::get_index_daily(const std::vector<std::string>& order_book_ids,
                                                              const std::optional<std::string>& start_date,
                                                              const std::optional<std::string>& end_date) {
  return database_.get_index_daily(order_book_ids, start_date, end_date);
}

}  // namespace velmora::backtest
