#include "download/temp_dir.h"

#include <sys/file.h>
#include <unistd.h>

#include "download/package_files.h"
#include "messages.h"
#include "velmora/backtest/depot.h"

namespace velmora::backtest {

namespace {

// Tries at creating the archive while other downloads keep removing the empty directory.
constexpr int ARCHIVE_ATTEMPTS = 3;

}  // namespace

CreatedFile _create_archive_file(const std::filesystem::path& temp_dir) {
  for (int attempt = 1;; ++attempt) {
    try {
      std::filesystem::create_directories(temp_dir);
      _cleanup_stale_temp(temp_dir);
      CreatedFile created = create_unique_file(temp_dir, TEMP_FILE_PREFIX, TEMP_FILE_SUFFIX, 0600);
      if (::flock(created.file.get(), LOCK_EX) != 0) throw_errno(messages::operation::LOCK, created.path);
      return created;
    } catch (const std::filesystem::filesystem_error& error) {
      if (error.code() != std::errc::no_such_file_or_directory || attempt == ARCHIVE_ATTEMPTS) throw;
    }
  }
}

void _remove_if_empty(const std::filesystem::path& temp_dir) {
  // rmdir removes only an empty directory; any failure (not empty, in use, no permission) leaves it.
  ::rmdir(temp_dir.c_str());
}

}  // namespace velmora::backtest
