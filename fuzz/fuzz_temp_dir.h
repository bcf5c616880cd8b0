#pragma once

// A fresh directory under the system's temporary one for a fuzz target's files, removed with all it holds
// when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_check.h"

class FuzzTempDir {
 public:
  // `prefix` starts the directory's name, so that a leftover names the target that made it.
  explicit FuzzTempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ~FuzzTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FuzzTempDir(const FuzzTempDir&) = delete;
  FuzzTempDir& operator=(const FuzzTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
