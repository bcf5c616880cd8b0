/*
 * Builds the text of the host library's error messages: fixed sentences as constants, and variable
 * ones as inline functions that splice paths, numbers and SQLite or errno texts into a fixed
 * frame. Being inline in a header, each including file shares the same definitions. The file
 * action verbs and the cannot and io_failure helpers of file_failure.h are brought into this
 * namespace so callers reach every message through velmora::messages.
 */
#pragma once

// Every message text of the host library's own errors that is not a fixed text of the SDK, in one place.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/types.h>

#include "velmora/file_failure.h"

namespace velmora::messages {

// What a file operation was doing when it failed: the verb of "cannot <action> <file>: <reason>".
namespace action = ::velmora::file_action;
using ::velmora::cannot;
using ::velmora::io_failure;

// The store lock and the store manifest.

inline std::string store_locked(const std::filesystem::path& store_dir, pid_t holder) {
  // A holder pid of 0 or below prints as "unknown"; store_locked("data/store", 4242) gives "the
  // store data/store is being changed by another writer (pid 4242); wait for it to finish".
  return "the store " + store_dir.string() + " is being changed by another writer (pid " +
         (holder > 0 ? std::to_string(holder) : std::string("unknown")) + "); wait for it to finish";
}

inline std::string lock_failure(const std::string& action, const std::filesystem::path& lock_file, int error) {
  // error is an errno value; its strerror text ends the message after the lock file path.
  return ::velmora::cannot(action) + " the store lock " + lock_file.string() + ": " + std::strerror(error);
}

inline constexpr const char* INTERRUPTED = "interrupted";

inline constexpr const char* MANIFEST_UNREADABLE = "the store manifest is missing or unreadable";

inline std::string manifest_mismatch(const std::string& file, const std::string& what) {
  // E.g. manifest_mismatch("a.bin", size_mismatch(10, "12")) gives "store file a.bin does not
  // match the manifest: size 10, expected 12".
  return "store file " + file + " does not match the manifest: " + what;
}

// What a file's checksum or size shows against the manifest's record of it; "none" when the record has no
// such field.
inline constexpr const char* NOT_RECORDED = "none";
inline std::string size_mismatch(std::uint64_t actual, const std::string& expected) {
  return "size " + std::to_string(actual) + ", expected " + expected;
}
// Both sides are text, so the caller formats the CRC and may pass NOT_RECORDED as expected.
inline std::string crc_mismatch(const std::string& actual, const std::string& expected) {
  return "CRC-32 " + actual + ", expected " + expected;
}

inline std::string unsafe_manifest_path(const std::string& file) {
  return "store file " + file + " is listed by the manifest outside the store directory";
}

// The pickle codec: what it refuses to write, and what it finds wrong in the data it reads.

inline std::string pickle_integer_range(std::uint64_t value) {
  return "pickle: integer " + std::to_string(value) + " is outside the 64-bit range";
}
inline constexpr const char* PICKLE_BINARY_VALUE = "pickle: binary data has no plain pickle form";
inline constexpr const char* PICKLE_TEXT_NOT_UTF8 = "pickle: text is not valid UTF-8";
inline constexpr const char* PICKLE_VALUE_TOO_DEEP = "pickle: value is nested deeper than 1000 levels";

inline std::string pickle_at_byte(const std::string& problem, std::size_t at) {
  // Appends the byte offset to any pickle problem: pickle_at_byte(PICKLE_TRUNCATED, 17) gives
  // "pickle data is truncated at byte 17".
  return problem + " at byte " + std::to_string(at);
}
inline constexpr const char* PICKLE_NO_STOP = "pickle data ends without STOP";
inline constexpr const char* PICKLE_TRUNCATED = "pickle data is truncated";
inline constexpr const char* PICKLE_MEMO_INDEX = "pickle memo index is not a decimal number";
inline constexpr const char* PICKLE_STACK_UNDERFLOW = "pickle stack underflow";
inline constexpr const char* PICKLE_MARK_MISSING = "pickle MARK is missing";
inline constexpr const char* PICKLE_APPEND_TO_NON_LIST = "pickle appends to something that is not a list";
inline constexpr const char* PICKLE_SET_ITEM_ON_NON_DICT = "pickle sets an item on something that is not a dict";
inline constexpr const char* PICKLE_ODD_SETITEMS = "pickle SETITEMS has an odd number of items";
inline constexpr const char* PICKLE_KEY_NOT_TEXT = "pickle dict key is not a text";
inline constexpr const char* PICKLE_TEXT_INVALID = "pickle text is not valid UTF-8";
inline constexpr const char* PICKLE_INTEGER_RANGE = "pickle integer is outside the 64-bit range";
inline std::string pickle_memo_missing(std::size_t index) {
  return "pickle memo entry " + std::to_string(index) + " is missing";
}
inline std::string pickle_protocol(int protocol) {
  return "pickle protocol " + std::to_string(protocol) + " is not supported";
}
inline constexpr const char* PICKLE_FRAME_TRUNCATED = "pickle frame is truncated";
inline constexpr const char* PICKLE_NEGATIVE_LONG4 = "pickle LONG4 has a negative length";
inline std::string pickle_opcode_refused(const std::string& name, const std::string& hex) {
  // The caller supplies the opcode's name and its hex text; the message then lists the kinds of
  // value the reader accepts.
  return std::string("pickle opcode ") + name + " (" + hex +
         ") is not allowed: only dict, list, tuple, str, int, float, bool and None can be read";
}
inline constexpr const char* PICKLE_UNBALANCED_STOP = "pickle STOP finds an unbalanced stack";
inline constexpr const char* PICKLE_AFTER_STOP = "pickle data continues after STOP";
inline constexpr const char* PICKLE_DATA_TOO_DEEP = "pickle data is nested deeper than 1000 levels";
inline constexpr const char* PICKLE_CONTAINS_ITSELF = "pickle data contains itself";
inline constexpr const char* PICKLE_TOO_MANY_VALUES = "pickle data expands to more than 16777216 values";
inline constexpr const char* PICKLE_TOO_MUCH_TEXT = "pickle data expands to more than 268435456 bytes of text";

// The HTTP client: each error names the request.

inline std::string get_failed(const std::string& url, const std::string& reason) {
  // Every HTTP message starts with the method and URL: get_failed(url, NO_TRANSFER_HANDLE) gives
  // "GET <url> failed: cannot create a transfer handle".
  return "GET " + url + " failed: " + reason;
}
inline constexpr const char* NO_TRANSFER_HANDLE = "cannot create a transfer handle";
inline std::string http_status(const std::string& url, long status) {
  // E.g. status 404 gives "GET <url> answered HTTP 404".
  return "GET " + url + " answered HTTP " + std::to_string(status);
}
inline std::string body_not_json(const std::string& url) { return "GET " + url + " answered a body that is not JSON"; }
inline std::string json_not_object(const std::string& url) {
  return "GET " + url + " answered JSON that is not an object";
}

// The factor service and its SQLite database: each database error names the file, then the problem.

inline constexpr const char* NO_FACTOR_SERVICE = "no factor service is installed: call velmora::set_instance() first";

inline std::string date_bound(const std::string& bound) {
  // Used by bound_key when a start or end date has neither accepted form.
  return "date bound is neither YYYY-MM-DD nor YYYYMMDD: " + bound;
}

inline std::string factor_database(const std::filesystem::path& path, const std::string& problem) {
  // E.g. factor_database("f.db", NO_SUCH_FILE) gives "factor database f.db: no such file".
  return "factor database " + path.string() + ": " + problem;
}
inline constexpr const char* NOT_A_SQLITE_DATABASE = "not a SQLite database";
inline constexpr const char* NO_SUCH_FILE = "no such file";
inline constexpr const char* IS_A_DIRECTORY = "is a directory, not a database file";
// `sqlite_error` is null when SQLite could not even allocate the connection.
inline std::string database_unopenable(const char* sqlite_error) {
  return std::string("cannot be opened: ") + (sqlite_error ? sqlite_error : "out of memory");
}
inline std::string database_unreadable(const char* sqlite_error) {
  // Unlike database_unopenable, sqlite_error must be non-null here, as it is appended directly.
  return std::string("cannot be read: ") + sqlite_error;
}
inline std::string interrupted_write(const char* sqlite_error) {
  return std::string("holds the journal of an interrupted write, which only a connection that may write can roll "
                     "back, and cannot be opened for writing (") +
         sqlite_error +
         "): give write permission on the database and its folder, or open it once with the sqlite3 shell, to "
         "restore it as it was before that write";
}
// Like database_unreadable, query_failed and lacks_table take a non-null SQLite error text or
// table name.
inline std::string query_failed(const char* sqlite_error) { return std::string("query failed: ") + sqlite_error; }
inline std::string lacks_table(const char* table) { return std::string("lacks the table ") + table; }

// The sample database: its errors, and the steps a SQLite failure names.

inline std::string sample_failure(const std::string& what, const char* sqlite_error) {
  // A null sqlite_error prints as "out of memory", as in database_unopenable; what names the
  // failing step, such as SAMPLE_CLOSE or sample_open(partial).
  return "sample database: " + what + ": " + (sqlite_error ? sqlite_error : "out of memory");
}
inline std::string sample_open(const std::filesystem::path& partial) { return "open " + partial.string(); }
inline constexpr const char* SAMPLE_INSERT_FACTOR_ROW = "insert factor row";
inline constexpr const char* SAMPLE_INSERT_INDEX_ROW = "insert index row";
inline constexpr const char* SAMPLE_CLOSE = "close";
// The next two tell apart a start date of the wrong shape from a well-shaped one that is not on
// the calendar.
inline std::string sample_start_form(const std::string& start) { return "sample start date must be YYYYMMDD: " + start; }
inline std::string sample_start_calendar(const std::string& start) {
  return "sample start date is not on the calendar: " + start;
}
inline constexpr const char* SAMPLE_TOO_MANY_INSTRUMENTS = "sample supports at most 11000 instruments";
inline constexpr const char* SAMPLE_EMPTY = "sample needs at least one instrument and one day";

}  // namespace velmora::messages
