/*
 * Holds the texts of the workflows that write the store: errors and progress stages for build and
 * supplement, the build payload's messages about component masks, and the data warnings that lead
 * to a refusal under strict. Name lists are formatted with the helpers from texts.h. joined gives
 * "(none)" for an empty list, first_of stops after a set number of names, and python_list prints
 * bracketed quoted names. MISSING_COMPONENTS, like the other failure sentences, pairs its fixed
 * text with English for the host's lookup.
 */
#pragma once

// The messages of the store workflows (build, supplement), the build's payload and the data warnings.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "messages/texts.h"
#include "velmora/failure_sentences.h"

namespace velmora::backtest::messages {

// The store workflows (store_build.h, store_supplement.h): their errors and their progress.

inline std::string empty_build_over_store(const std::string& start, const std::string& end, const std::string& store) {
  // Describes a build with no dates at all; writing it would replace the store with nothing, so
  // the message says nothing was written.
  return "the build of " + start + " to " + end + " holds no date (the factor service has no Close rows in that " +
         "range); writing it would empty the store " + store + ": nothing was written";
}

inline std::string no_store_range(const std::string& path) {
  return "no prepared-data store with a date range at " + path;
}

inline std::string not_droppable(const std::vector<std::string>& asked, const std::filesystem::path& store,
                                 const std::vector<std::string>& held) {
  // joined prints "(none)" for an empty held list, so the text reads "(it holds: (none))".
  return "cannot drop " + joined(asked) + ": the store " + store.string() +
         " holds no such supplemented component (it holds: " + joined(held) + ")";
}

inline std::string not_declarable(const std::vector<std::string>& asked, const std::vector<std::string>& required) {
  // Only indexes that every build reads may be declared absent, and the required list names them.
  return "cannot declare " + joined(asked) + " absent: only an index every build reads can be (" + joined(required) +
         ")";
}

inline std::string building(const std::string& start, const std::string& end) {
  return "building " + start + " to " + end;
}

inline constexpr const char* READING_MASKS = "reading the component masks";

// The last stage of every workflow that writes: the build, the supplement and the update.
inline constexpr const char* WRITING = "writing the store";


// The build's payload: the component masks it cannot make or would lose.

inline constexpr FailureSentence MISSING_COMPONENTS{
    "成分股矩阵缺失，无法精确生成二进制缓存: ", TextPlace::prefix,
    "the factor service has no data for these index-membership factors, so the build cannot be exact"};
inline std::string missing_components(const std::vector<std::string>& names) {
  // python_list turns {"a", "b"} into "['a', 'b']" and an empty list into "[]". The result follows
  // the fixed prefix text, which must stay first for the lookup to match it.
  return std::string(MISSING_COMPONENTS.text) + python_list(names);
}

inline std::string components_lost(const std::vector<std::string>& names) {
  // Lists component masks the store holds that a rebuild would not produce again.
  return "a rebuild would lose component masks the store holds: " + joined(names);
}

// The data warnings of a build, an update or a read, and the refusal to write under strict.

inline std::string unusable_factor(const std::string& factor, const std::string& reason) {
  return "factor " + quoted(factor) + " has no usable row: " + reason;
}

inline std::string no_value_column(const std::vector<std::string>& columns_seen) {
  // At most 12 column names are shown: 15 columns give 12 names and then ", ... (15 in all)", and
  // no columns give "()".
  return "its answer has no value column among the columns seen (" + first_of(columns_seen, 12) + ")";
}

inline std::string no_parsable_value(std::size_t count, const std::string& example) {
  // The count is every value the factor returned, and the example is one that failed to parse,
  // shown in quotes.
  return "none of its " + std::to_string(count) + " values parses as a number (e.g. " + quoted(example) + ")";
}

inline std::string no_parsable_date(std::size_t count, const std::string& example) {
  return "none of its " + std::to_string(count) + " dates parses (e.g. " + quoted(example) + ")";
}

inline constexpr const char* NO_ROWS = "the factor service answered no rows for it";

inline std::string factor_reads(const std::string& factor, const std::string& what) {
  return "factor " + quoted(factor) + ": " + what;
}

inline std::string unparsable_dates(std::size_t count, const std::string& example) {
  return std::to_string(count) + " rows dropped because their date did not parse (e.g. " + quoted(example) + ")";
}

inline std::string unparsable_values(std::size_t count, const std::string& example) {
  return std::to_string(count) + " rows dropped because their value did not parse as a number (e.g. " +
         quoted(example) + ")";
}

inline std::string repeated_pairs(std::size_t count) {
  // For repeated (instrument, date) pairs, the last row answered overrides the earlier ones, and
  // the count is of pairs, not rows.
  return std::to_string(count) +
         " (instrument, date) pairs were answered more than once; the last row of each stood";
}

inline std::string shared_instrument_key(const std::string& key, const std::string& ids) {
  // ids is a list already formatted by the caller and is inserted between the parentheses
  // unchanged.
  return "distinct ids fall on the one instrument key " + key + " (" + ids + "); their rows were merged";
}

inline std::string empty_benchmark(const std::string& name, const std::string& reason) {
  return "benchmark series " + quoted(name) + " has no rows: " + reason;
}

inline std::string empty_dataset(const std::string& key, std::size_t rows, std::size_t cols) {
  return "dataset " + quoted(key) + " is empty (" + std::to_string(rows) + " x " + std::to_string(cols) + ")";
}

// "refused to write under strict: <count> <what>[s]"; the first reason follows as ", the first: <reason>".
inline std::string refused_under_strict(std::size_t count, const std::string& what) {
  // A plain "s" is added for any count other than one, so (1, "warning") gives "1 warning" and (3,
  // "warning") gives "3 warnings".
  return "refused to write under strict: " + std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// Starts with a comma so it can be appended straight after refused_under_strict, for example
// "refused to write under strict: 3 warnings, the first: " followed by the reason.
inline std::string the_first(const std::string& reason) { return ", the first: " + reason; }

inline constexpr const char* DATA_WARNING = "data warning";

}  // namespace velmora::backtest::messages
