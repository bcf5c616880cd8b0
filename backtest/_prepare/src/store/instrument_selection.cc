/*
 * Narrows a payload to the instruments a caller names. The column labels of every matrix are
 * pooled, each requested name is resolved to one of them, and every matrix is rebuilt over the
 * resolved columns in request order. An unknown name raises KeyError that suggests the closest
 * label, and two names resolving to one label raise ValueError. Benchmark dictionaries pass
 * through as they are.
 */
#include "velmora/backtest/instrument_selection.h"

#include <optional>
#include <set>
#include <unordered_set>

#include "import/factor_names.h"
#include "messages/instrument_selection.h"
#include "source/distinct_values.h"
#include "velmora/backtest/cells.h"
#include "velmora/errors.h"

namespace velmora::backtest {

namespace {

// Characters of an id that make the instrument key its column is labelled with.
constexpr std::size_t KEY_LENGTH = 6;

// The column label a name stands for among `labels`: the name itself, or the key of an id with a suffix.
std::optional<std::string> label_of(const std::string& name, const std::set<std::string>& labels) {
  if (labels.contains(name)) return name;
  // Only a name with a dot is tried as an id: for example "ABCDEF.XY" falls back to its first six
  // characters, "ABCDEF", when that label exists.
  if (name.find('.') == std::string::npos) return std::nullopt;
  std::string key = source::first_characters(name, KEY_LENGTH);
  if (labels.contains(key)) return key;
  return std::nullopt;
}

WideMatrix columns_of(const WideMatrix& matrix, const Labels& columns) {
  const std::size_t rows = matrix.rows(), cols = columns.size(), width = matrix.cols();
  // The position of each wanted column in this matrix. It is empty where the matrix lacks the
  // label, and such cells become false (boolean) or NaN (float).
  std::vector<std::optional<std::size_t>> from(cols);
  for (std::size_t c = 0; c < cols; ++c) from[c] = matrix.column_labels().position(columns[c]);
  if (matrix.cell_type() == CellType::boolean) {
    // Cells are row-major. Cell (r, c) of the result is at r * cols + c and is read from r * width
    // + from[c] of the source.
    std::vector<std::uint8_t> cells(rows * cols, 0);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c)
        if (from[c]) cells[r * cols + c] = matrix.bool_cells()[r * width + *from[c]];
    return WideMatrix::from_bool_grid(std::move(cells), matrix.row_labels(), columns);
  }
  FloatCells cells = allocate_float(rows * cols);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      cells.get()[r * cols + c] = from[c] ? matrix.float_cells()[r * width + *from[c]] : NaN;
  return WideMatrix::from_cells(std::move(cells), matrix.row_labels(), columns);
}

}  // namespace

Payload select_instruments(const Payload& payload, const std::vector<std::string>& instruments) {
  std::set<std::string> labels;
  for (const auto& [key, entry] : payload.data)
    if (const auto* matrix = std::get_if<WideMatrix>(&entry))
      labels.insert(matrix->column_labels().begin(), matrix->column_labels().end());
  std::vector<std::string> selected;
  // Duplicates are detected on resolved labels, so "ABCDEF" and "ABCDEF.XY" collide.
  std::unordered_set<std::string> seen;
  for (const std::string& name : instruments) {
    std::optional<std::string> label = label_of(name, labels);
    if (!label)
      throw KeyError(messages::instrument_not_in_store(
          name, import::closest_name(name, std::vector<std::string>(labels.begin(), labels.end()))));
    if (!seen.insert(*label).second) throw ValueError(messages::instrument_named_twice(*label));
    selected.push_back(std::move(*label));
  }
  const Labels columns(std::move(selected));
  // Version and meta are carried over, and data is refilled in the order of payload.data.
  Payload narrowed{payload.version, payload.meta, {}, {}};
  for (const auto& [key, entry] : payload.data) {
    if (const auto* matrix = std::get_if<WideMatrix>(&entry))
      narrowed.data.set_matrix(key, columns_of(*matrix, columns));
    else
      narrowed.data.set_benchmark_dict(std::get<BenchmarkDict>(entry));
  }
  return narrowed;
}

}  // namespace velmora::backtest
