#pragma once

// What one input file is, decided from its own header before any row is read: its layout, the columns of
// its ids and dates, and the map entries that name its columns. Options that name a column apply to the
// files that have it and to no other, so one command can import files of several layouts: an index file
// stays an index file whatever map the bars file beside it needs.
//
// Every plan is made before the first row is read, so options that name no column of any file are refused
// while the database is still untouched.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/backtest/data_import.h"

namespace velmora::backtest::import {

struct FilePlan {
  std::filesystem::path path;
  std::vector<std::string> header;   // the column names, trimmed; empty for an empty file
  ImportLayout layout = ImportLayout::automatic;  // automatic: the header shows no layout
  bool detected = false;                          // decided from the header, not named by the options
  std::optional<std::size_t> id, date;            // positions of the id and date columns in the header
  std::vector<std::pair<std::string, std::string>> mapped;  // the map entries naming a column of a bars file
};

// Reads the header of `path` and decides. Throws VelmoraError when the file cannot be read.
FilePlan plan_file(const std::filesystem::path& path, const ImportOptions& options);

// The map entries that name no column of any planned file (a long file's factor names may still take
// them). Throws ValueError, listing the columns seen, for an id or date column named in the options that
// no file has, and for such map entries when no long file could take them.
std::vector<std::pair<std::string, std::string>> map_entries_without_a_column(const std::vector<FilePlan>& plans,
                                                                              const ImportOptions& options);

// Throws ValueError for map entries that neither named a column nor a factor name of a long file.
void refuse_unused_map_entries(const std::vector<std::pair<std::string, std::string>>& unused,
                               const std::vector<FilePlan>& plans);

}  // namespace velmora::backtest::import
