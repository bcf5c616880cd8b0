#pragma once

// One input file read in its layout: the header decides the columns (and, when asked, the layout), then
// every record goes through ImportRows.

#include <filesystem>

#include "import/import_rows.h"
#include "velmora/backtest/data_import.h"

namespace velmora::backtest::import {

// Reads `path` into `rows`; answers what was read. A header that does not fit the layout is a problem of
// the file (line 1), not an error.
ImportedFile import_file(const std::filesystem::path& path, const ImportOptions& options, ImportRows& rows);

}  // namespace velmora::backtest::import
