/*
 * Throwing file helpers used by the download and the extraction: every failure becomes
 * std::filesystem::filesystem_error carrying the errno of the failing call. create_unique_file
 * draws fresh random names and creates them exclusively, so it never opens a file that already
 * exists.
 */
#include "common/file_io.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "messages.h"

namespace velmora::backtest {
namespace {

// Attempts before giving up on finding a free random name; with 64 random bits a clash is already rare.
constexpr int MAX_NAME_ATTEMPTS = 100;

}  // namespace

// The code goes in std::generic_category, so it compares equal to std::errc values such as
// std::errc::no_such_file_or_directory.
void throw_errno(const std::string& operation, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(operation, path, std::error_code(error, std::generic_category()));
}

void FileDescriptor::write_all(const char* data, std::size_t size, const std::filesystem::path& path) const {
  // A non-zero result is the errno of the failed write and is raised naming `path`.
  if (int error = files::write_fully(get(), data, size)) throw_errno(messages::operation::WRITE, path, error);
}

void FileDescriptor::close(const std::filesystem::path& path) {
  if (int error = UniqueFd::close()) throw_errno(messages::operation::CLOSE, path, error);
}

FileDescriptor open_for_writing(const std::filesystem::path& path, mode_t mode) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw_errno(messages::operation::OPEN_FOR_WRITING, path);
  return FileDescriptor(fd);
}

CreatedFile create_unique_file(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix,
                               mode_t mode) {
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    std::filesystem::path path = dir / (std::string(prefix) + files::fresh_token() + std::string(suffix));
    // O_EXCL makes the open fail with EEXIST on a taken name, which moves on to the next random
    // name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return CreatedFile{std::move(path), FileDescriptor(fd)};
    // Any other error, such as a missing or unwritable `dir`, ends the search at once.
    if (errno != EEXIST) throw_errno(messages::operation::CREATE, path);
  }
  // After 100 clashes errno is set to EEXIST for the raised error, which names the directory
  // because no single path is to blame.
  errno = EEXIST;
  throw_errno(messages::operation::NO_FREE_TEMPORARY_NAME, dir);
}

}  // namespace velmora::backtest
