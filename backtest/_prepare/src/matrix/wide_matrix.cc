/*
 * Implements a labelled matrix whose cells are either float64 or one-byte bool, reached through a
 * type-erased pointer and kept alive by a shared owner, so views, slices and unchanged results
 * reuse one buffer. The grid constructors check that the cell count equals rows times columns.
 * Many operations convert to float with as_float, write fresh cells row by row through
 * for_each_row, map_cells, combine or ranked_rows, and wrap them with from_cells. Row operations
 * such as reindex, slice_rows, filter_rows and sort_index move labels and cells together, and
 * identical compares cell type, labels and raw bytes.
 */
#include "velmora/backtest/wide_matrix.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "matrix/alignment.h"
#include "matrix/cell_kernels.h"
#include "matrix/row_rank.h"
#include "messages/arguments.h"
#include "velmora/backtest/cells.h"
#include "velmora/backtest/parallel.h"
#include "velmora/errors.h"

namespace velmora::backtest {

WideMatrix::WideMatrix() = default;

// Stores the cell pointer beside the owner that keeps it alive. Nothing here checks the pointer
// against the label sizes, so the callers must.
WideMatrix::WideMatrix(CellType type, const void* cells, std::shared_ptr<const void> storage, Labels rows,
                       Labels columns)
    : type_(type), cells_(cells), storage_(std::move(storage)), rows_(std::move(rows)),
      columns_(std::move(columns)) {}

WideMatrix WideMatrix::from_grid(std::vector<double> cells, Labels rows, Labels columns) {
  // Two row labels and three column labels need exactly 6 cells, in row-major order.
  if (cells.size() != rows.size() * columns.size())
    throw ValueError(messages::CELLS_DO_NOT_FIT_LABELS);
  auto owner = std::make_shared<const std::vector<double>>(std::move(cells));
  // The pointer is taken from the vector the shared owner now holds, so it stays valid as long as
  // any matrix shares that owner.
  const void* data = owner->data();
  return WideMatrix(CellType::float64, data, std::move(owner), std::move(rows), std::move(columns));
}

WideMatrix WideMatrix::from_bool_grid(std::vector<std::uint8_t> cells, Labels rows, Labels columns) {
  if (cells.size() != rows.size() * columns.size())
    throw ValueError(messages::CELLS_DO_NOT_FIT_LABELS);
  // Any nonzero byte becomes 1, so the byte comparison in identical and the type conversions treat
  // all true cells alike.
  for (auto& cell : cells) cell = cell ? 1 : 0;
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(cells));
  const void* data = owner->data();
  return WideMatrix(CellType::boolean, data, std::move(owner), std::move(rows), std::move(columns));
}

WideMatrix WideMatrix::view(CellType type, const void* cells, std::shared_ptr<const void> owner, Labels rows,
                            Labels columns) {
  // A view copies nothing. The cells must hold rows times columns cells of the given type for as
  // long as owner lives.
  return WideMatrix(type, cells, std::move(owner), std::move(rows), std::move(columns));
}

WideMatrix WideMatrix::from_cells(FloatCells cells, Labels rows, Labels columns) {
  const void* data = cells.get();
  return WideMatrix(CellType::float64, data, std::shared_ptr<const void>(std::move(cells)), std::move(rows),
                    std::move(columns));
}

WideMatrix WideMatrix::from_cells(BoolCells cells, Labels rows, Labels columns) {
  const void* data = cells.get();
  return WideMatrix(CellType::boolean, data, std::shared_ptr<const void>(std::move(cells)), std::move(rows),
                    std::move(columns));
}

// The result is always float64, whatever the reference's type, and it reuses the reference's
// labels.
WideMatrix WideMatrix::constant_like(const WideMatrix& reference, double fill) {
  auto cells = allocate_float(reference.cell_count());
  std::fill_n(cells.get(), reference.cell_count(), fill);
  return from_cells(std::move(cells), reference.rows_, reference.columns_);
}

double WideMatrix::value(std::size_t row, std::size_t col) const {
  // Cells are row-major: in a 3-column matrix, row 2 column 1 is cell 7. Bool cells read as 0.0 or
  // 1.0.
  std::size_t i = row * cols() + col;
  return type_ == CellType::float64 ? float_cells()[i] : static_cast<double>(bool_cells()[i]);
}

using kernels::combine;
using kernels::for_each_row;
using kernels::map_cells;

// NaN cells stay NaN under each of these four scalar operations.
WideMatrix WideMatrix::operator+(double x) const { return map_cells(*this, [x](double v) { return v + x; }); }
WideMatrix WideMatrix::operator-(double x) const { return map_cells(*this, [x](double v) { return v - x; }); }
WideMatrix WideMatrix::operator*(double x) const { return map_cells(*this, [x](double v) { return v * x; }); }
WideMatrix WideMatrix::operator/(double x) const { return map_cells(*this, [x](double v) { return v / x; }); }

WideMatrix WideMatrix::operator+(const WideMatrix& o) const {
  return combine(*this, o, [](double a, double b) { return a + b; });
}
WideMatrix WideMatrix::operator-(const WideMatrix& o) const {
  return combine(*this, o, [](double a, double b) { return a - b; });
}
WideMatrix WideMatrix::operator*(const WideMatrix& o) const {
  return combine(*this, o, [](double a, double b) { return a * b; });
}
WideMatrix WideMatrix::operator/(const WideMatrix& o) const {
  return combine(*this, o, [](double a, double b) { return a / b; });
}

WideMatrix WideMatrix::add(const WideMatrix& other, double fill) const {
  return combine(*this, other, [fill](double a, double b) { return kernels::sum_with_fill(a, b, fill); });
}

// Every comparison with NaN is false except ne, which is true. So a NaN cell gives false for eq,
// lt, le, gt and ge.
WideMatrix WideMatrix::eq(double x) const { return map_cells(*this, [x](double v) { return v == x; }); }
WideMatrix WideMatrix::ne(double x) const { return map_cells(*this, [x](double v) { return v != x; }); }
WideMatrix WideMatrix::lt(double x) const { return map_cells(*this, [x](double v) { return v < x; }); }
WideMatrix WideMatrix::le(double x) const { return map_cells(*this, [x](double v) { return v <= x; }); }
WideMatrix WideMatrix::gt(double x) const { return map_cells(*this, [x](double v) { return v > x; }); }
WideMatrix WideMatrix::ge(double x) const { return map_cells(*this, [x](double v) { return v >= x; }); }

WideMatrix WideMatrix::equals(const WideMatrix& other_in) const {
  // The labels must match exactly, order included; no alignment is attempted.
  if (!(rows_ == other_in.rows_) || !(columns_ == other_in.columns_))
    throw ValueError(messages::LABELS_DIFFER);
  // Both sides are converted to float, so a bool true equals a float 1.0. NaN cells never compare
  // equal.
  const WideMatrix left = as_float(), right = other_in.as_float();
  const std::size_t n = cell_count(), nc = cols();
  auto cells = allocate_bool(n);
  const double* l = left.float_cells();
  const double* r = right.float_cells();
  std::uint8_t* out = cells.get();
  for_each_row(rows(), nc, [&](std::size_t i) {
    for (std::size_t j = i * nc, end = j + nc; j < end; ++j) out[j] = l[j] == r[j];
  });
  return from_cells(std::move(cells), rows_, columns_);
}

WideMatrix WideMatrix::reindex(const Labels& new_rows, const Labels& new_columns) const {
  const WideMatrix source = as_float();
  // When the labels are unchanged, the result shares the float buffer instead of copying it.
  if (new_rows == rows_ && new_columns == columns_) {
    return WideMatrix(CellType::float64, source.cells_, source.storage_, new_rows, new_columns);
  }
  // The code treats a negative position as a label this matrix lacks, and that label yields NaN.
  auto row_map = positions_in(rows_, new_rows);
  auto col_map = positions_in(columns_, new_columns);
  const std::size_t nr = new_rows.size(), nc = new_columns.size(), sc = cols();
  auto cells = allocate_float(nr * nc);
  const double* in = source.float_cells();
  double* out = cells.get();
  for_each_row(nr, nc, [&](std::size_t i) {
    double* orow = out + i * nc;
    if (row_map[i] < 0) {
      std::fill_n(orow, nc, NaN);
      return;
    }
    const double* irow = in + static_cast<std::size_t>(row_map[i]) * sc;
    // Columns A,B reindexed to B,C give the map {1,-1}, so each kept row becomes [B value, NaN].
    for (std::size_t j = 0; j < nc; ++j) orow[j] = col_map[j] < 0 ? NaN : irow[col_map[j]];
  });
  return from_cells(std::move(cells), new_rows, new_columns);
}

WideMatrix WideMatrix::shift(std::ptrdiff_t n) const {
  const WideMatrix source = as_float();
  const std::size_t nr = rows(), nc = cols();
  auto cells = allocate_float(nr * nc);
  const double* in = source.float_cells();
  double* out = cells.get();
  const auto signed_rows = static_cast<std::ptrdiff_t>(nr);
  for_each_row(nr, nc, [&](std::size_t i) {
    // Row i takes old row i - n. With n = 1, row 0 is NaN and row 1 gets old row 0. A negative n
    // pulls later rows up and fills the tail with NaN.
    std::ptrdiff_t from = static_cast<std::ptrdiff_t>(i) - n;
    if (from < 0 || from >= signed_rows) std::fill_n(out + i * nc, nc, NaN);
    else if (nc) std::memcpy(out + i * nc, in + static_cast<std::size_t>(from) * nc, nc * sizeof(double));
  });
  return from_cells(std::move(cells), rows_, columns_);
}

WideMatrix WideMatrix::replace(std::span<const double> values, double replacement) const {
  std::vector<double> targets(values.begin(), values.end());
  // NaN equals nothing, itself included, so a NaN target could never match in the loop below. This
  // flag tracks it instead.
  bool replace_nan = std::any_of(targets.begin(), targets.end(), [](double v) { return std::isnan(v); });
  return map_cells(*this, [&](double v) {
    // With values {NaN, 0} and replacement 5, the NaN and 0 cells become 5 and a 3 stays 3.
    if (std::isnan(v)) return replace_nan ? replacement : v;
    for (double t : targets)
      if (v == t) return replacement;
    return v;
  });
}

WideMatrix WideMatrix::rank() const {
  const WideMatrix source = as_float();
  const std::size_t nc = cols();
  const double* in = source.float_cells();
  // Each row ranks only its non-NaN cells. [3, NaN, 1, 3] becomes [2.5, NaN, 1, 2.5], because the
  // two 3s share positions 2 and 3.
  FloatCells cells = ranked_rows(rows(), nc, [&](std::size_t i, RowRanker& ranker) {
    const double* row = in + i * nc;
    for (std::size_t j = 0; j < nc; ++j)
      if (!std::isnan(row[j])) ranker.add(row[j], static_cast<std::uint32_t>(j));
  });
  return from_cells(std::move(cells), rows_, columns_);
}

WideMatrix WideMatrix::slice_rows(std::size_t first, std::size_t last) const {
  // Out-of-range bounds are clamped. Of 5 rows, slice_rows(3, 10) keeps rows 3 and 4, and a first
  // past last gives no rows.
  last = std::min(last, rows());
  first = std::min(first, last);
  std::vector<std::string> labels(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                                  rows_.begin() + static_cast<std::ptrdiff_t>(last));
  std::size_t width = type_ == CellType::float64 ? sizeof(double) : 1;
  // The result is a view into the same buffer, offset by first times cols cells of sizeof(double)
  // bytes for float64 or 1 byte for bool. The shared storage keeps it alive, and a null buffer
  // stays null.
  const void* start = cells_ ? static_cast<const char*>(cells_) + first * cols() * width : nullptr;
  return WideMatrix(type_, start, storage_, Labels(std::move(labels)), columns_);
}

namespace {
// The rows at `order` (positions into m), as a new matrix of the same cell type.
WideMatrix gather_rows(const WideMatrix& m, const std::vector<std::size_t>& order) {
  std::vector<std::string> labels;
  labels.reserve(order.size());
  // Labels follow the given order, so a repeated position repeats that row.
  for (std::size_t i : order) labels.push_back(m.row_labels()[i]);
  const std::size_t nc = m.cols();
  if (m.cell_type() == CellType::float64) {
    auto cells = allocate_float(order.size() * nc);
    // The nc test ends the copy at once when there are no columns.
    for (std::size_t k = 0; k < order.size() && nc; ++k)
      std::memcpy(cells.get() + k * nc, m.float_cells() + order[k] * nc, nc * sizeof(double));
    return WideMatrix::from_cells(std::move(cells), Labels(std::move(labels)), m.column_labels());
  }
  auto cells = allocate_bool(order.size() * nc);
  for (std::size_t k = 0; k < order.size() && nc; ++k)
    std::memcpy(cells.get() + k * nc, m.bool_cells() + order[k] * nc, nc);
  return WideMatrix::from_cells(std::move(cells), Labels(std::move(labels)), m.column_labels());
}
}  // namespace

WideMatrix WideMatrix::filter_rows(const std::function<bool(const std::string&)>& keep) const {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < rows(); ++i)
    if (keep(rows_[i])) kept.push_back(i);
  // Keeping every row returns this matrix, sharing its buffer; otherwise the kept rows are copied.
  if (kept.size() == rows()) return *this;
  return gather_rows(*this, kept);
}

std::optional<std::string> WideMatrix::min_row_label() const {
  if (rows_.empty()) return std::nullopt;
  // Labels are ordered by std::string comparison over all of them, not by row position.
  return *std::min_element(rows_.begin(), rows_.end());
}

std::optional<std::string> WideMatrix::max_row_label() const {
  if (rows_.empty()) return std::nullopt;
  return *std::max_element(rows_.begin(), rows_.end());
}

WideMatrix WideMatrix::sort_index() const {
  // The stable sort keeps rows with equal labels in their current relative order.
  if (rows_.is_sorted()) return *this;
  std::vector<std::size_t> order(rows());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return rows_[a] < rows_[b]; });
  return gather_rows(*this, order);
}

WideMatrix WideMatrix::notna() const {
  // Bool cells cannot hold NaN, so every cell counts as present.
  if (type_ == CellType::boolean) {
    auto cells = allocate_bool(cell_count());
    std::fill_n(cells.get(), cell_count(), std::uint8_t{1});
    return from_cells(std::move(cells), rows_, columns_);
  }
  return map_cells(*this, [](double v) { return !std::isnan(v); });
}

WideMatrix WideMatrix::where(const WideMatrix& condition, double other) const {
  if (!(rows_ == condition.rows_) || !(columns_ == condition.columns_))
    throw ValueError(messages::CONDITION_LABELS_DIFFER);
  const WideMatrix source = as_float();
  // Condition cells become bool by v != 0.0, so a NaN condition cell keeps its value like a true
  // one.
  const WideMatrix mask = condition.astype(CellType::boolean);
  const std::size_t nc = cols();
  auto cells = allocate_float(cell_count());
  const double* in = source.float_cells();
  const std::uint8_t* keep = mask.bool_cells();
  double* out = cells.get();
  for_each_row(rows(), nc, [&](std::size_t i) {
    // Where the mask is 0 the cell becomes other: with other = 0, an excluded 2.5 turns into 0.
    for (std::size_t j = i * nc, end = j + nc; j < end; ++j) out[j] = keep[j] ? in[j] : other;
  });
  return from_cells(std::move(cells), rows_, columns_);
}

WideMatrix WideMatrix::astype(CellType type) const {
  // The same type returns this matrix, sharing its buffer.
  if (type == type_) return *this;
  const std::size_t n = cell_count(), nc = cols();
  if (type == CellType::float64) {
    auto cells = allocate_float(n);
    const std::uint8_t* in = bool_cells();
    double* out = cells.get();
    for_each_row(rows(), nc, [&](std::size_t i) {
      for (std::size_t j = i * nc, end = j + nc; j < end; ++j) out[j] = in[j] ? 1.0 : 0.0;
    });
    return from_cells(std::move(cells), rows_, columns_);
  }
  // Float to bool marks every nonzero cell true, NaN included, since NaN != 0.0.
  return map_cells(*this, [](double v) { return v != 0.0; });
}

WideMatrix WideMatrix::copy() const {
  const std::size_t n = cell_count();
  if (type_ == CellType::float64) {
    auto cells = allocate_float(n);
    if (n) std::memcpy(cells.get(), float_cells(), n * sizeof(double));
    // The cells are copied into a fresh buffer, and new Labels are built from the names.
    return from_cells(std::move(cells), Labels(rows_.names()), Labels(columns_.names()));
  }
  auto cells = allocate_bool(n);
  if (n) std::memcpy(cells.get(), bool_cells(), n);
  return from_cells(std::move(cells), Labels(rows_.names()), Labels(columns_.names()));
}

bool identical(const WideMatrix& a, const WideMatrix& b) {
  if (a.cell_type() != b.cell_type() || !(a.row_labels() == b.row_labels()) ||
      !(a.column_labels() == b.column_labels()))
    return false;
  const std::size_t n = a.cell_count();
  // Empty matrices with equal type and labels match without touching the cell pointers.
  if (n == 0) return true;
  std::size_t width = a.cell_type() == CellType::float64 ? sizeof(double) : 1;
  // The types are equal here, so both sides read the same kind of cell. The byte comparison makes
  // equal NaN bit patterns match and makes 0.0 differ from -0.0.
  return std::memcmp(a.cell_type() == CellType::float64 ? static_cast<const void*>(a.float_cells())
                                                        : static_cast<const void*>(a.bool_cells()),
                     b.cell_type() == CellType::float64 ? static_cast<const void*>(b.float_cells())
                                                        : static_cast<const void*>(b.bool_cells()),
                     n * width) == 0;
}

}  // namespace velmora::backtest
