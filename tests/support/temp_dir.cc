/*
 * Gives tests a private scratch directory, whole-file reads and writes, and a way to run a Python
 * script and capture what it prints. TempDir makes its directory with mkdtemp and removes it
 * recursively on destruction; run_python keeps the script in one, so the script is gone once the
 * call returns.
 */
#include "support/temp_dir.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string pattern = (parent / "velmora-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the buffer in place, so the chosen name is read back from
  // pattern.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Ends the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}
}  // namespace

int run_python(const std::string& script, const std::vector<std::string>& args, std::string& output) {
  TempDir dir;
  write_file(dir / "script.py", script);
  std::string command = VELMORA_SYSTEM_PYTHON;
  command += ' ';
  command += shell_quote((dir / "script.py").string());
  for (const auto& arg : args) {
    command += ' ';
    command += shell_quote(arg);
  }
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  output.clear();
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  int status = pclose(pipe);
  // -1 when the interpreter did not exit normally, as when killed by a signal; only standard
  // output is captured.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velmora::testing
