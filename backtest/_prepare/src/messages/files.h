#pragma once

// The messages of a failed file operation: "cannot <action> <file>", with the system's reason when it gave one.

#include <cstring>
#include <filesystem>
#include <string>

namespace velmora::backtest::messages {

inline std::string cannot(const std::string& action, const std::filesystem::path& path) {
  return "cannot " + action + " " + path.string();
}

inline std::string io_failure(const std::string& action, const std::filesystem::path& path, int error) {
  return cannot(action, path) + ": " + std::strerror(error);
}

// What a file operation was doing when it failed: the verb of cannot and io_failure.
namespace action {
inline constexpr const char* CREATE = "create";
inline constexpr const char* OPEN = "open";
inline constexpr const char* OPEN_DIRECTORY = "open directory";
inline constexpr const char* INSPECT = "inspect";
inline constexpr const char* MAP = "map";
inline constexpr const char* READ = "read";
inline constexpr const char* WRITE = "write";
inline constexpr const char* SYNC = "sync";
inline constexpr const char* SYNC_DIRECTORY = "sync directory";
inline constexpr const char* CLOSE = "close";
inline constexpr const char* REPLACE = "replace";
inline constexpr const char* WRITE_THE_REPORT = "write the report";
}  // namespace action

}  // namespace velmora::backtest::messages
