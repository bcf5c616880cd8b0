#pragma once

// How every library words a file operation that failed: "cannot <action> <path>", then ": " and the
// system's reason when it gave one. A filesystem_error carries "cannot <action>" and adds the path and the
// reason itself. The actions are the verbs below, written once for all the libraries.

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

namespace file_action {
inline constexpr const char* CLOSE = "close";
inline constexpr const char* CREATE = "create";
inline constexpr const char* CREATE_DIRECTORY_OF = "create the directory of";
inline constexpr const char* DELETE = "delete";
inline constexpr const char* EXCHANGE = "exchange";
inline constexpr const char* INSPECT = "inspect";
inline constexpr const char* LINK = "link";
inline constexpr const char* LOCK = "lock";
inline constexpr const char* MAP = "map";
inline constexpr const char* MOVE = "move";
inline constexpr const char* MOVE_NAME_TAKEN = "move, name taken";
inline constexpr const char* OPEN = "open";
inline constexpr const char* OPEN_DIRECTORY = "open directory";
inline constexpr const char* OPEN_FOR_WRITING = "open for writing";
inline constexpr const char* READ = "read";
inline constexpr const char* REPLACE = "replace";
inline constexpr const char* RESOLVE = "resolve";
inline constexpr const char* SYNC = "sync";
inline constexpr const char* SYNC_DIRECTORY = "sync directory";
inline constexpr const char* TAKE = "take";
inline constexpr const char* WRITE = "write";
inline constexpr const char* WRITE_THE_REPORT = "write the report";
}  // namespace file_action

// "cannot <action>".
inline std::string cannot(std::string_view action) { return "cannot " + std::string(action); }

// "cannot <action> <path>".
inline std::string cannot(std::string_view action, const std::filesystem::path& path) {
  return cannot(action) + " " + path.string();
}

// "cannot <action> <path>: <the system's text for error>".
inline std::string io_failure(std::string_view action, const std::filesystem::path& path, int error) {
  return cannot(action, path) + ": " + std::strerror(error);
}

}  // namespace velmora
