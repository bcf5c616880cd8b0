/*
 * Resolves store paths and finds what killed downloads left behind. expand_user turns a leading
 * "~" or "~name" into a home directory, and _temp_dir_of names the temp directory beside the
 * store. A running download keeps a lock on its archive, so in_use separates a live archive from a
 * stale one with a non-blocking shared flock. _stale_temp_leftovers only reports stale
 * download_*.pkg archives, while _cleanup_stale_temp deletes them.
 */
#include "download/package_files.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/file_io.h"
#include "extract/install_package.h"
#include "messages.h"
#include "velmora/backtest/download_leftovers.h"
#include "velmora/backtest/depot.h"

namespace velmora::backtest {
namespace {

// Home directory from the password database; `name` empty means the current user.
std::optional<std::string> home_from_passwd(const std::string& name) {
  // sysconf returns -1 when it knows no limit, and the first buffer size is then 16384 bytes.
  const long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = name.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                                : getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small, so it is doubled and the lookup retried. Any other
    // result ends the loop, and a failed lookup leaves `found` null.
    if (rc != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

bool has_stale_name(const std::string& name) {
  // A name needs at least 9 + 4 = 13 characters; "download_.pkg" already matches.
  return name.size() >= TEMP_FILE_PREFIX.size() + TEMP_FILE_SUFFIX.size() && name.starts_with(TEMP_FILE_PREFIX) &&
         name.ends_with(TEMP_FILE_SUFFIX);
}

// True when a running download holds `path` locked.
bool in_use(const std::filesystem::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // A file that cannot be opened counts as not in use. Only EWOULDBLOCK, meaning an exclusive lock
  // held elsewhere, marks it in use, and the descriptor's close releases any shared lock taken
  // here.
  return fd.valid() && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

std::filesystem::path expand_user(const std::filesystem::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (!text.starts_with('~')) return text;

  const std::size_t slash = text.find('/');
  // "~name/x" gives "name", while "~" and "~/x" give an empty user, which means the current one.
  const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::optional<std::string> home;
  if (!user.empty()) {
    home = home_from_passwd(user);
  } else if (const char* env = std::getenv("HOME")) {
    home = env;
  } else {
    home = home_from_passwd("");
  }
  // An unknown user leaves the path as given, without expansion.
  if (!home) return text;
  while (!home->empty() && home->back() == '/') home->pop_back();
  const std::string expanded = *home + (slash == std::string::npos ? std::string() : text.substr(slash));
  // A home of "/" is trimmed to empty, so "~" becomes "/" instead of an empty path, and "~/x"
  // becomes "/x".
  return expanded.empty() ? "/" : expanded;
}

std::vector<StoreLeftover> _stale_temp_leftovers(const std::filesystem::path& temp_dir) {
  std::vector<StoreLeftover> found;
  std::error_code error;
  // The error_code form makes a missing or unreadable temp directory report no leftovers instead
  // of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir, error)) {
    if (!has_stale_name(entry.path().filename().string()) || in_use(entry.path())) continue;
    found.push_back({entry.path(), "stale download archive", bytes_below(entry.path())});
  }
  return found;
}

std::vector<StoreLeftover> download_leftovers(const std::filesystem::path& store_dir) {
  const std::filesystem::path store = expand_user(store_dir);
  // Staging directories are listed first and stale archives after them.
  std::vector<StoreLeftover> found = _staging_leftovers(store);
  std::vector<StoreLeftover> archives = _stale_temp_leftovers(_temp_dir_of(store));
  found.insert(found.end(), archives.begin(), archives.end());
  return found;
}

void _cleanup_stale_temp(const std::filesystem::path& temp_dir) {
  // Unlike the scan above, this iteration throws when the temp directory cannot be read.
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir)) {
    if (!has_stale_name(entry.path().filename().string())) continue;
    if (in_use(entry.path())) continue;  // the archive of a download that is still running
    // ENOENT is accepted because another download's clean-up may delete the same archive between
    // the listing and the unlink.
    if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT) throw_errno(messages::operation::DELETE, entry.path());
  }
}

}  // namespace velmora::backtest

namespace velmora::backtest {

std::filesystem::path _temp_dir_of(const std::filesystem::path& store) {
  // The store "/a/b" gives "/a/temp", so every store under one parent shares it.
  return store.parent_path() / TEMP_DIR_NAME;
}

}  // namespace velmora::backtest
