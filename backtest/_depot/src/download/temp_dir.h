#pragma once

// The download's archive in the temp directory shared by the downloads under one parent directory, and the
// directory's removal once no download needs it.

#include <filesystem>

#include "common/file_io.h"

namespace velmora::backtest {

// Creates `temp_dir` when missing, deletes the stale archives in it (_cleanup_stale_temp) and creates this
// download's archive file there, open and locked (flock) so that no other download takes it for stale.
// Another download removes the directory when it finds it empty at its end; a directory that vanishes between
// being created and used is created again. File-system errors are thrown unchanged.
CreatedFile _create_archive_file(const std::filesystem::path& temp_dir);

// Removes `temp_dir` when it is empty; a directory that holds anything, or cannot be removed, stays.
void _remove_if_empty(const std::filesystem::path& temp_dir);

}  // namespace velmora::backtest
