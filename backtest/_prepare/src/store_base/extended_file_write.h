#pragma once

// Writing one dataset file of a store extended by rows (see extended_file.h).

#include <filesystem>
#include <string>

#include "extended_file.h"
#include "store_rewrite.h"

namespace velmora::backtest::store_extension {

// The new file of `extension`, named after `stem`, and its entry. `copied` tells whether the stored rows were
// copied as they were. Throws VelmoraError naming the dataset when its stored file does not match its entry.
store_rewrite::WrittenFile write_extended(const std::filesystem::path& store_dir, const std::string& stem,
                                          const DatasetExtension& extension, bool& copied);

}  // namespace velmora::backtest::store_extension
