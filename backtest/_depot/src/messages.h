/*
 * Gathers every message text that packing a store and downloading the benchmark package raise. The
 * FailureSentence constants pair a fixed service text with its English and a TextPlace, and
 * failure_sentences.cc hands them as one table to the host's lookup. The inline functions splice a
 * path, URL, status, reason or count into an English sentence. The operation strings are each
 * built once, during static initialisation, by cannot() from a file_action. The zip texts combine:
 * the noun phrases such as END_RECORD fill beyond_the_end.
 */
#pragma once

// Every message text that the package download raises.

#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/failure_sentences.h"
#include "velmora/file_failure.h"

namespace velmora::backtest::messages {

// The fixed texts of the download's errors, as the service's clients know them, each with its English.

inline constexpr FailureSentence NO_DOWNLOAD_URL{
    "服务端未返回有效的回测基准数据下载地址", TextPlace::whole,
    "the download service answered no usable address of the benchmark package"};
// With TextPlace::prefix the fixed text is only the start of the message and a detail follows it,
// whereas a whole-text sentence must match the full message.
inline constexpr FailureSentence UNSUPPORTED_CONTENT_TYPE{
    "不支持的回测基准数据包格式: ", TextPlace::prefix,
    "the download service offers the package in a format other than zip"};
// By its English, the HTTP status is the detail that follows this prefix.
inline constexpr FailureSentence DOWNLOAD_HTTP_STATUS{
    "下载回测基准数据失败: HTTP ", TextPlace::prefix,
    "the download of the benchmark package failed with this HTTP status"};
inline constexpr FailureSentence DOWNLOAD_NETWORK{"下载回测基准数据失败: 网络错误", TextPlace::whole,
                                                  "the download of the benchmark package failed on the network"};
inline constexpr FailureSentence ILLEGAL_ENTRY{
    "回测基准数据包含非法路径条目: ", TextPlace::prefix,
    "the benchmark package holds an entry whose path leads outside the store; nothing was unpacked"};
inline constexpr FailureSentence DAMAGED_ARCHIVE{"回测基准数据包损坏,无法解压", TextPlace::whole,
                                                 "the benchmark package is damaged and cannot be unpacked"};

// Packing a store: the directory holds no store, or a store whose manifest cannot say which files are its.
inline std::string nothing_to_pack(const std::string& dir) {
  // nothing_to_pack("/data/s") gives "cannot pack /data/s: no manifest.json in it or in a folder
  // below it".
  return "cannot pack " + dir + ": no manifest.json in it or in a folder below it";
}
inline std::string manifest_unusable(const std::string& dir) {
  return "cannot pack " + dir + ": its manifest.json is unreadable or names a file outside it";
}

// In pack_store_archive `what` is the partial archive's path, a source file's path or an entry
// name, and `reason` is the zip library's error text.
inline std::string package_unwritable(const std::string& what, const std::string& reason) {
  return "cannot write the package archive: " + what + ": " + reason;
}

// The download's requests: what went wrong with the one that failed.
inline std::string http_status(const std::string& url, const std::string& status) {
  return "GET " + url + " answered HTTP " + status;
}
inline std::string get_failed(const std::string& url, const std::string& reason) {
  return "GET " + url + " failed: " + reason;
}
inline std::string no_final_response(const std::string& url) {
  return "GET " + url + " ended without a final response";
}

// A file operation that failed: the text of its filesystem_error, followed there by the path and the reason.
namespace operation {
// Each string is cannot() applied to the action of the same name. Being inline, there is one
// shared object per name across all files that include this header.
inline const std::string CLOSE = cannot(file_action::CLOSE);
inline const std::string CREATE = cannot(file_action::CREATE);
inline const std::string DELETE = cannot(file_action::DELETE);
inline const std::string EXCHANGE = cannot(file_action::EXCHANGE);
inline const std::string INSPECT = cannot(file_action::INSPECT);
inline const std::string LINK = cannot(file_action::LINK);
inline const std::string LOCK = cannot(file_action::LOCK);
inline const std::string MOVE = cannot(file_action::MOVE);
inline const std::string MOVE_NAME_TAKEN = cannot(file_action::MOVE_NAME_TAKEN);
inline const std::string OPEN = cannot(file_action::OPEN);
inline const std::string OPEN_FOR_WRITING = cannot(file_action::OPEN_FOR_WRITING);
inline const std::string READ = cannot(file_action::READ);
inline const std::string RESOLVE = cannot(file_action::RESOLVE);
inline const std::string SYNC = cannot(file_action::SYNC);
inline const std::string WRITE = cannot(file_action::WRITE);
// Unlike its neighbours this is a plain literal, not built by cannot().
inline constexpr const char* NO_FREE_TEMPORARY_NAME = "no free temporary file name";
}  // namespace operation

// A zip archive whose headers disagree or lie beyond its end: the detail of the damaged-archive error.
inline constexpr const char* EMPTY_FILE = "empty file";
// zip_entry(3) gives "entry 3". The functions below that take an entry as text accept such a label
// or a name.
inline std::string zip_entry(std::size_t index) { return "entry " + std::to_string(index); }
// The listed count comes first: entry_count_differs(5, 4) gives "the central directory lists 5
// entries, not 4".
inline std::string entry_count_differs(std::size_t listed, std::size_t read) {
  return "the central directory lists " + std::to_string(listed) + " entries, not " + std::to_string(read);
}
inline std::string central_entry_differs(std::size_t index) {
  return "central directory entry " + std::to_string(index) + " differs";
}
// beyond_the_end(END_RECORD) gives "the end record lies beyond the end of the file".
inline std::string beyond_the_end(const std::string& what) { return what + " lies beyond the end of the file"; }
// These five phrases are lower-case noun phrases so that each reads as the subject when passed to
// beyond_the_end.
inline constexpr const char* END_RECORD = "the end record";
inline constexpr const char* ZIP64_LOCATOR = "the ZIP64 locator";
inline constexpr const char* ZIP64_END_RECORD = "the ZIP64 end record";
inline constexpr const char* CENTRAL_DIRECTORY = "the central directory";
inline constexpr const char* LOCAL_HEADER = "a local header";
inline constexpr const char* NO_END_RECORD = "no end of central directory record";
inline constexpr const char* NO_ZIP64_LOCATOR = "no ZIP64 end of central directory locator";
inline constexpr const char* BAD_ZIP64_END_RECORD = "bad ZIP64 end of central directory record";
inline std::string no_zip64_offset(const std::string& entry) { return "entry " + entry + " lacks its ZIP64 offset"; }
inline std::string bad_central_entry(std::size_t index) {
  return "bad central directory entry " + std::to_string(index);
}
inline std::string bad_local_header(const std::string& entry) { return "bad local header of entry " + entry; }
// local_header_names("a.csv", "b.csv") gives "the local header of entry a.csv names b.csv".
inline std::string local_header_names(const std::string& entry, const std::string& name) {
  return "the local header of entry " + entry + " names " + name;
}
inline std::string local_header_method(const std::string& entry) {
  return "the local header of entry " + entry + " names another method";
}

}  // namespace velmora::backtest::messages
