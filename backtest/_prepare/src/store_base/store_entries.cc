/*
 * Reads fields of metadata entries, maps dtype names to cell types and turns keys into file names.
 * It also turns entry paths into paths inside the store directory and collects the entries and
 * files a metadata map names. resolve_file is the common check on every path an entry gives, and
 * resolve_removable_file adds a link check for deletion.
 */
#include "store_entries.h"

#include <cctype>
#include <cstdio>
#include <iterator>

#include "messages/store_errors.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"

namespace velmora::backtest::store_entries {

CellType storage_type(const std::string& dtype) {
  if (dtype == FLOAT_STORAGE_DTYPE) return CellType::float64;
  if (dtype == BOOL_STORAGE_DTYPE) return CellType::boolean;
  throw ValueError(messages::unsupported_dtype(dtype));
}

const std::string& text_field(const Value& entry, const char* name) {
  auto found = entry.find(name);
  if (found == entry.end() || !found->is_string()) throw ValueError(messages::entry_field(name));
  // The reference points into `entry` and lives only as long as it does.
  return found->get_ref<const std::string&>();
}

const Value& text_list_field(const Value& entry, const char* name) {
  auto found = entry.find(name);
  if (found == entry.end() || !found->is_array()) throw ValueError(messages::entry_field(name));
  // Every item must be text; an empty list is accepted.
  for (const auto& item : *found) {
    if (!item.is_string()) throw ValueError(messages::entry_field(name));
  }
  return *found;
}

std::filesystem::path resolve_file(const std::filesystem::path& store_dir, const std::string& file) {
  std::filesystem::path relative(file);
  // Refuses an empty name, an absolute path, a root name and any ".." part. For example,
  // "sub/a.npy" resolves to store_dir/sub/a.npy, while "sub/../a.npy" throws.
  bool safe = !file.empty() && relative.is_relative() && !relative.has_root_name();
  for (const auto& part : relative) {
    if (part == "..") safe = false;
  }
  if (!safe) throw ValueError(messages::unsafe_file_path(file));
  return store_dir / relative;
}

std::filesystem::path resolve_removable_file(const std::filesystem::path& store_dir, const std::string& file) {
  std::filesystem::path path = resolve_file(store_dir, file);
  std::filesystem::path directory = store_dir;
  const std::filesystem::path relative(file);
  // Checks each directory between the store and the file, but not the file itself. A status that
  // cannot be read is not a link, so it passes.
  for (auto part = relative.begin(); part != relative.end() && std::next(part) != relative.end(); ++part) {
    directory /= *part;
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(directory, error)))
      throw ValueError(messages::unsafe_file_path(file));
  }
  return path;
}

std::string file_stem(const std::string& key) {
  std::string stem;
  for (char c : key) {
    auto byte = static_cast<unsigned char>(c);
    // The byte is cast to unsigned so that isalnum gets a valid argument for non-ASCII bytes. For
    // example, "px close" becomes "px%20close".
    if (std::isalnum(byte) || c == '.' || c == '_' || c == '-') {
      stem += c;
    } else {
      // "%XX" and its terminating null fill the four bytes.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      stem += escaped;
    }
  }
  // The limit applies to the escaped text.
  if (stem.size() > 120) stem.resize(120);
  return stem;
}

std::vector<const Value*> file_entries(const Value& metadata) {
  std::vector<const Value*> entries;
  auto add_section = [&](const Value& holder, const char* section) {
    auto found = holder.find(section);
    if (found == holder.end() || !found->is_object()) return;
    for (const auto& [key, entry] : found->items()) entries.push_back(&entry);
  };
  if (!metadata.is_object()) return entries;
  add_section(metadata, "datasets");
  add_section(metadata, "benchmark_dict");
  auto basis = metadata.find(UPDATE_BASIS_KEY);
  if (basis != metadata.end() && basis->is_object()) add_section(*basis, UPDATE_BASIS_SOURCES_KEY);
  return entries;
}

std::set<std::string> named_files(const Value& metadata) {
  std::set<std::string> files;
  for (const Value* entry : file_entries(metadata)) {
    // Entries that are not maps, or that lack a text "file", are skipped rather than refused; the
    // set drops duplicate names.
    if (!entry->is_object()) continue;
    auto file = entry->find("file");
    if (file != entry->end() && file->is_string()) files.insert(file->get<std::string>());
  }
  return files;
}

}  // namespace velmora::backtest::store_entries
