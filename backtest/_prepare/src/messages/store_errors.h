/*
 * Holds the texts of the prepared-data store's failures when it loads or writes its metadata,
 * datasets, benchmarks and .npy files. The functions put a quoted key, a file or a path in front.
 * Many constants and functions start with "its", "a" or "file", so they read as a reason that
 * follows such a prefix, as in dataset_unreadable(key, reason). NO_COMPONENT_MATRIX pairs its
 * fixed text with an English rendering, and failure_sentences.cc lists it in the table added to
 * the host's lookup.
 */
#pragma once

// The messages of the prepared-data store: its errors on reading and writing its files and metadata.

#include <cstdint>
#include <filesystem>
#include <string>

#include "messages/files.h"
#include "messages/texts.h"
#include "velmora/failure_sentences.h"

namespace velmora::backtest::messages {

// The store's own errors.

inline std::string metadata_unreadable(const std::filesystem::path& path, const std::string& reason) {
  // reason is appended after the colon as given, so it should already be a complete phrase.
  return "store metadata " + path.string() + " is unreadable: " + reason;
}

inline std::string metadata_missing(const std::filesystem::path& path) {
  return "store metadata " + path.string() + " is missing";
}

inline std::string dataset_unreadable(const std::string& key, const std::string& reason) {
  // quoted wraps the key in double quotes, so the key close gives: dataset "close" cannot be
  // loaded: followed by the reason.
  return "dataset " + quoted(key) + " cannot be loaded: " + reason;
}

inline std::string benchmark_unreadable(const std::string& name, const std::string& reason) {
  return "benchmark " + quoted(name) + " cannot be loaded: " + reason;
}

inline std::string dataset_unwritable(const std::string& key, const std::string& reason) {
  return "dataset " + quoted(key) + " cannot be written: " + reason;
}

inline std::string benchmark_unwritable(const std::string& name, const std::string& reason) {
  return "benchmark " + quoted(name) + " cannot be written: " + reason;
}

inline std::string dataset_not_in_store(const std::string& key) { return "dataset not in store: " + key; }

// Only float64 and bool are named as storage types; any other dtype string is echoed back
// unchanged.
inline std::string unsupported_dtype(const std::string& dtype) {
  return "unsupported storage dtype: " + dtype + " (expected float64 or bool)";
}

inline std::string file_size_mismatch(const std::string& file, std::uint64_t expected, std::uint64_t actual) {
  // The actual size is printed before the expected one, although the parameters are in the other
  // order: ("a.npy", 800, 792) gives "file a.npy holds 792 bytes, its header describes 800".
  return "file " + file + " holds " + std::to_string(actual) + " bytes, its header describes " +
         std::to_string(expected);
}

inline std::string entry_field(const std::string& field) {
  return "its metadata entry has no valid " + quoted(field);
}

inline std::string unsafe_file_path(const std::string& file) {
  // Reports a metadata file path that would resolve outside the store directory.
  return "its file path " + quoted(file) + " leaves the store directory";
}

inline constexpr const char* SHAPE_MISMATCH = "its metadata shape does not match its row and column labels";
inline constexpr const char* BOOL_CELL_VALUE = "a bool cell holds a byte other than 0 and 1";
inline constexpr const char* DATES_NOT_ASCENDING = "its dates are not in ascending order";
inline constexpr const char* LABELS_NOT_UNIQUE = "its row or column labels are not unique";
inline constexpr const char* METADATA_NOT_A_MAP = "it does not hold a map";

inline std::string file_shape_mismatch(const std::string& file) {
  return "file " + file + " holds an array of another shape than its metadata entry";
}

inline std::string file_type_mismatch(const std::string& file, const std::string& dtype) {
  return "file " + file + " holds other cells than its metadata dtype " + dtype;
}

inline constexpr const char* NOT_NPY = "not a .npy file";
inline constexpr const char* NPY_HEADER_UNREADABLE = "unreadable .npy header";
// Only C-order arrays are read, so a column-major file is refused here.
inline constexpr const char* NPY_FORTRAN_ORDER = "Fortran-order .npy data is not supported";

inline std::string npy_version(int major, int minor) {
  // Version 3.0 prints "unsupported .npy format version 3.0".
  return "unsupported .npy format version " + std::to_string(major) + "." + std::to_string(minor);
}

inline std::string npy_element_type(const std::string& descr) {
  // The descr string goes between single quotes unchanged; '<f8' and '|b1' are the only forms the
  // text names as accepted.
  return "unsupported .npy element type '" + descr + "' (expected '<f8' or '|b1')";
}

// The store's metadata as the writes of a store find it, and the faults of the library itself that a
// write refuses to go on after.

inline std::string metadata_section_not_a_map(const std::string& key) {
  return "store metadata entry is not a map: " + key;
}

// The prefix marker means the fixed text opens the message, with the name following it; a host
// lookup that recognises the text can then replace it with the English given here.
inline constexpr FailureSentence NO_COMPONENT_MATRIX{
    "缺失成分股矩阵为空，无法补充: ", TextPlace::prefix,
    "there is no membership matrix to supplement for this component (the factor service has no data for it)"};
inline std::string no_component_matrix(const std::string& name) {
  // The fixed text is copied unchanged at the start, so editing it changes both the message and
  // its table entry at once.
  return std::string(NO_COMPONENT_MATRIX.text) + name;
}

inline constexpr const char* UNKNOWN_METADATA_SECTION = "unknown metadata section";

inline std::string changed_columns_misaligned(const std::string& key) {
  // Refers to change columns whose rows do not line up with the store's row labels.
  return "changed columns derived over other rows than the store's: " + key;
}

}  // namespace velmora::backtest::messages
