#pragma once

// The store's records of files that are not yet its own for good, each a file in the store directory with
// one file name (relative to the store) a line. The store's next write removes every recorded file that its
// new metadata does not name, then the record.
//   ".pending_files"  the files a write has created or is replacing and has not yet seen through (written
//                     by the store's own writes, _prepare);
//   ".kept_files"     the files a package download kept from the store it replaced (written by the
//                     download, _depot), kept apart so that they are told from those of an unfinished write.
// Both libraries use these names, so they live with the host.

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/host_export.h"

namespace velmora {

inline constexpr const char* STORE_PENDING_FILES_NAME = ".pending_files";
inline constexpr const char* STORE_KEPT_FILES_NAME = ".kept_files";

// Adds `files` to the record ".kept_files" in `dir`, after what it already holds. The record is written anew
// and renamed into place rather than appended to: a download builds its new tree of hard links to the old
// store's files, this record among them, and the old store's copy must stay as it was. Nothing happens for
// an empty `files`. File-system errors are thrown unchanged.
VELMORA_HOST_EXPORT void add_kept_files(const std::filesystem::path& dir, const std::vector<std::string>& files);

}  // namespace velmora
