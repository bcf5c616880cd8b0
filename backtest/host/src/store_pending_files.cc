/*
 * Appends file names, one per line, to the store's kept-files record by writing the old text plus
 * the new names into a freshly named temporary file and renaming it over the record. On any
 * failure the temporary file is removed and the error rethrown.
 */
#include "velmora/store_pending_files.h"

#include <fstream>
#include <sstream>

#include "messages.h"
#include "velmora/file_primitives.h"

namespace velmora {

namespace fs = std::filesystem;

void add_kept_files(const fs::path& dir, const std::vector<std::string>& files) {
  if (files.empty()) return;
  const fs::path record = dir / STORE_KEPT_FILES_NAME;
  std::ostringstream text;
  if (std::ifstream held(record, std::ios::binary); held) text << held.rdbuf();
  for (const auto& file : files) text << file << '\n';

  // Appended piece by piece: GCC 12 misreports an overlap in the chained concatenation at -O3 (-Wrestrict).
  std::string suffix = ".";
  suffix += files::fresh_token();
  suffix += ".tmp";
  fs::path fresh = record;
  fresh += suffix;
  try {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.close();
    // Checking after close also catches failures that surface only on the final flush.
    if (!out) throw fs::filesystem_error(messages::cannot(messages::action::WRITE), fresh, std::make_error_code(std::errc::io_error));
    fs::rename(fresh, record);
  } catch (...) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    throw;
  }
}

}  // namespace velmora
