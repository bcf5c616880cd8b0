#pragma once

// One input file read in the layout its plan decided: every record after the header goes through ImportRows.

#include <filesystem>

#include "import/file_plan.h"
#include "import/import_rows.h"
#include "velmora/backtest/data_import.h"

namespace velmora::backtest::import {

// Reads the records of the planned file into `rows`; answers what was read and which options applied. A
// header that does not fit the layout is a problem of the file (line 1), not an error.
ImportedFile import_file(const FilePlan& plan, const ImportOptions& options, ImportRows& rows);

}  // namespace velmora::backtest::import
