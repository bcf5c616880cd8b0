/*
 * Holds the errors and progress lines of the store update. Each function joins the given dates,
 * paths and counts into one sentence, with no checking or reformatting. counted supplies a plural
 * ending, so the counts in changes_reread and window_reread read naturally for one and for many.
 */
#pragma once

// The messages of the store update: its errors and its progress.

#include <cstddef>
#include <filesystem>
#include <string>

namespace velmora::backtest::messages {

inline std::string no_range_to_update(const std::filesystem::path& store_dir) {
  return "store " + store_dir.string() + " has no prepared data with a start and end date to update";
}

inline std::string end_before_store_end(const std::string& end, const std::string& store_end) {
  // The end date and the store's end date are inserted as given; comparing them is left to the
  // caller.
  return "update end date " + end + " is before the store's end date " + store_end;
}

inline std::string from_after_end(const std::string& from, const std::string& end) {
  return "update start date " + from + " is after the end date " + end;
}

inline std::string foreign_component(const std::string& key) {
  // A supplemented membership dataset is something a build does not produce, so an update cannot
  // reproduce it and the text asks for a rebuild.
  return "store holds membership dataset " + key +
         " that a build does not make (supplemented); an update cannot reproduce it: rebuild the store";
}

inline std::string rebuild_without_basis(const std::string& start, const std::string& end) {
  // The whole start-to-end range is read again because the store has no update basis to continue
  // from.
  return "store has no update basis (written by an older version, or downloaded): rebuilding " + start + " to " +
         end + " in full";
}

inline std::string rebuild_whole_range(const std::string& start, const std::string& end) {
  return "re-reading the whole range " + start + " to " + end;
}

inline constexpr const char* REDERIVING_PERMISSIONS =
    "store's buy and sell permissions were derived by an older rule (suspended stocks tradable): deriving them "
    "again over the whole range";

inline std::string reading_source(const std::string& from, const std::string& end) {
  return "reading the factor service from " + from + " to " + end;
}

// "1 factor", "2 factors": `count` things of `singular` (whose plural adds `plural_end`).
inline std::string counted(std::size_t count, const std::string& singular, const char* plural_end = "s") {
  // The ending is added only for counts other than one, zero included: (1, "factor") gives "1
  // factor", and (3, "index", "es") gives "3 indexes".
  return std::to_string(count) + " " + singular + (count == 1 ? "" : plural_end);
}

inline std::string changes_reread(const std::string& from, std::size_t factors, std::size_t indexes,
                                  std::size_t days) {
  // An empty first part lets the index count stand alone, and " and " is added only when there is
  // also a factor count.
  std::string what = factors ? counted(factors, "factor") : "";
  if (indexes) what += (factors ? " and " : "") + counted(indexes, "index", "es");
  // With factors 2, indexes 1 and days 3 this reads "re-read from F: 2 factors and 1 index changed
  // on 3 stored days since the last update".
  return "re-read from " + from + ": " + what + " changed on " + counted(days, "stored day") +
         " since the last update";
}

inline std::string window_reread(const std::string& from, std::size_t days) {
  // Used when the factor service keeps no record of changes, so a fixed window of the last stored
  // days is compared instead.
  return "re-read from " + from + ": the last " + counted(days, "stored day") +
         ", compared with the store (the factor service keeps no record of changes)";
}

inline std::string no_change_record(std::size_t days) {
  // days is printed directly, without counted, because it always follows the fixed word "days".
  return "this database keeps no record of changes; changes older than " + std::to_string(days) +
         " days are not seen (`import` into it once, or `update --from`)";
}

inline constexpr const char* READING_STORE = "reading the stored rows";
inline constexpr const char* DERIVING = "deriving the base matrices";

}  // namespace velmora::backtest::messages
