/*
 * Serves factor and index queries over a set of in-memory frames by importing them into a database
 * file inside a new temporary directory, while some factors are kept out of the database and held
 * as date-by-instrument matrices. The constructor runs the import and gathers its warnings. Each
 * query then splits the requested names into held ones, answered from held_, and the rest, passed
 * on to database_. Held values are turned into the same four-column long layout the database
 * answers with, so a caller gets one table. The temporary directory and its contents are removed
 * when the service is destroyed.
 */
#include "velmora/backtest/frame_factor_service.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "import/frame_matrices.h"
#include "import/frame_pivot.h"
#include "import/frame_reader.h"
#include "messages/files.h"
#include "velmora/backtest/cells.h"
#include "velmora/errors.h"

namespace velmora::backtest {

namespace {

namespace fs = std::filesystem;

fs::path new_temporary_directory() {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern ends up holding the created
  // directory's name; the string's buffer is writable through data().
  std::string pattern = (fs::temp_directory_path() / "velmora-frames-XXXXXX").string();
  // errno still holds the cause from mkdtemp here, and the message names the pattern as it stood.
  if (!::mkdtemp(pattern.data())) throw VelmoraError(messages::io_failure(messages::action::CREATE, pattern, errno));
  return pattern;
}

// A date bound of a query ("YYYY-MM-DD" or "YYYYMMDD") as a row label ("YYYYMMDD").
std::string label_of(const std::string& bound) {
  std::string label;
  // Every '-' is dropped, so "2020-01-05" and "20200105" both give "20200105"; any other text
  // passes through unchanged.
  std::copy_if(bound.begin(), bound.end(), std::back_inserter(label), [](char c) { return c != '-'; });
  return label;
}

// The rows of `matrix` (ascending labels) within the bounds.
std::pair<std::size_t, std::size_t> rows_within(const WideMatrix& matrix, const std::optional<std::string>& start,
                                                const std::optional<std::string>& end) {
  const std::vector<std::string>& labels = matrix.row_labels().names();
  // Both bounds are inclusive: lower_bound keeps the start day itself and upper_bound keeps the
  // end day. The labels must be sorted for the binary searches to work.
  const auto first = start ? std::lower_bound(labels.begin(), labels.end(), label_of(*start)) : labels.begin();
  const auto last = end ? std::upper_bound(labels.begin(), labels.end(), label_of(*end)) : labels.end();
  const auto from = static_cast<std::size_t>(first - labels.begin());
  // The result is a half-open range. With labels 20200102, 20200103, 20200106, a start of
  // 2020-01-03 and an end of 2020-01-05 give [1, 2). An end before the start would put the upper
  // index below from, and max turns that into an empty range.
  return {from, std::max(from, static_cast<std::size_t>(last - labels.begin()))};
}

}  // namespace

FrameFactorService::Directory::~Directory() {
  std::error_code ignored;  // a directory already gone, or one the system will not remove, is left as it is
  fs::remove_all(path, ignored);
}

// imported fills report_ and held_ through its reference arguments and returns the database path
// that database_ is built from. Warnings are derived only afterwards, from the finished report.
FrameFactorService::FrameFactorService(const std::vector<Frame>& frames, const ImportOptions& options)
    : directory_{new_temporary_directory()}, database_(imported(directory_.path, frames, options, report_, held_)) {
  warnings_ = import_warnings(report_);
}

fs::path FrameFactorService::imported(const fs::path& directory, const std::vector<Frame>& frames,
                                      ImportOptions options, ImportReport& report,
                                      std::map<std::string, HeldFactor>& held) {
  // options is a copy, so dry_run is forced off without touching the caller's options; database_
  // can only answer from a database that was actually written.
  options.dry_run = false;
  const fs::path database = directory / "frames.db";
  // Computed once, on the first frame, because matrix_candidates needs the ImportRows that exist
  // only inside the import. It marks which frames may be held instead of stored as rows.
  std::optional<std::vector<bool>> candidates;
  report = import::import_frames_taking(database, frames, options, [&](std::size_t position, import::ImportRows& rows) {
    if (!candidates) candidates = import::matrix_candidates(frames, rows);
    // Returning false makes the import read the frame row by row into the database instead.
    if (!(*candidates)[position]) return false;
    const Frame& frame = frames[position];
    if (frame.layout == ImportLayout::wide) {
      std::optional<import::HeldFactor> taken = import::take_as_matrix(frame, options, rows);
      if (!taken) return false;
      // Keyed by the name known_factor gives for frame.factor, not by the frame's own spelling.
      held[*rows.known_factor(frame.factor)] = {std::move(taken->matrix), std::move(taken->ids)};
      return true;
    }
    // A long or bars frame may yield several factors, each held under its own name.
    std::optional<std::map<std::string, import::HeldFactor>> taken = import::take_as_matrices(frame, options, rows);
    if (!taken) return false;
    for (auto& [factor, one] : *taken) held[factor] = {std::move(one.matrix), std::move(one.ids)};
    return true;
  });
  // With problems and skip_bad off, the import has already finished with report.written false, and
  // the problems are raised here as grouped warnings.
  if (report.problem_count && !options.skip_bad) throw DataWarningsError(import_warnings(report));
  return database;
}

FrameFactorService::~FrameFactorService() = default;

// Returns nullopt only for a name that is not held. A held factor with no values in range gives an
// empty WideMatrix. For example, if three rows are in range and row 1 and column 2 hold only NaN,
// the result is the 2 by 2 matrix of rows 0 and 2 and columns 0 and 1.
std::optional<WideMatrix> FrameFactorService::factor_matrix(const std::string& factor,
                                                            const std::optional<std::string>& start_date,
                                                            const std::optional<std::string>& end_date) const {
  const auto found = held_.find(factor);
  if (found == held_.end()) return std::nullopt;
  const WideMatrix& matrix = found->second.matrix;
  const auto [first, last] = rows_within(matrix, start_date, end_date);
  // Only dates and instruments with a value, as a matrix made from the rows a database answers.
  const std::size_t cols = matrix.cols();
  std::vector<std::uint8_t> row_kept(last - first, 0), column_kept(cols, 0);
  const double* cells = matrix.float_cells();
  for (std::size_t r = first; r < last; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      if (!std::isnan(cells[r * cols + c])) row_kept[r - first] = column_kept[c] = 1;
  const std::size_t rows_kept = static_cast<std::size_t>(std::count(row_kept.begin(), row_kept.end(), 1));
  const std::size_t columns_kept = static_cast<std::size_t>(std::count(column_kept.begin(), column_kept.end(), 1));
  if (rows_kept == 0) return WideMatrix();
  // When nothing is trimmed, only the row range is sliced and no per-cell copy is made here.
  if (rows_kept == last - first && columns_kept == cols) return matrix.slice_rows(first, last);
  std::vector<std::string> row_labels, column_labels;
  std::vector<std::size_t> columns;
  for (std::size_t r = first; r < last; ++r)
    if (row_kept[r - first]) row_labels.push_back(matrix.row_labels()[r]);
  for (std::size_t c = 0; c < cols; ++c)
    if (column_kept[c]) {
      columns.push_back(c);
      column_labels.push_back(matrix.column_labels()[c]);
    }
  FloatCells kept = allocate_float(rows_kept * columns_kept);
  double* out = kept.get();
  // The kept cells are copied in the same row-major layout, skipping dropped rows and reading only
  // the kept column positions.
  for (std::size_t r = first; r < last; ++r) {
    if (!row_kept[r - first]) continue;
    for (std::size_t c : columns) *out++ = cells[r * cols + c];
  }
  return WideMatrix::from_cells(std::move(kept), Labels(std::move(row_labels)), Labels(std::move(column_labels)));
}

// Appends held factors to a database answer as extra rows in the order_book_id, date, factor,
// value layout, in the order of names. Names that are not held are skipped. When no held factor
// has a value in range, the answer comes back as given, which may be nullopt.
std::optional<QueryTable> FrameFactorService::with_held_rows(std::optional<QueryTable> answer,
                                                             const std::vector<std::string>& names,
                                                             const std::optional<std::string>& start_date,
                                                             const std::optional<std::string>& end_date) const {
  static const std::vector<std::string> COLUMNS = {"order_book_id", "date", "factor", "value"};
  std::vector<std::vector<Column>> parts(COLUMNS.size());
  std::size_t held_pieces = 0;
  // An answer with no rows contributes nothing, so its layout is never checked.
  if (answer && answer->num_rows()) {
    if (!std::all_of(COLUMNS.begin(), COLUMNS.end(), [&](const auto& name) { return answer->has_column(name); }))
      return answer;  // an answer of another layout is not mixed with rows
    for (std::size_t c = 0; c < COLUMNS.size(); ++c) parts[c].push_back(answer->column(COLUMNS[c]));
  }
  for (const std::string& name : names) {
    const auto found = held_.find(name);
    if (found == held_.end()) continue;
    const WideMatrix& matrix = found->second.matrix;
    const auto [first, last] = rows_within(matrix, start_date, end_date);
    std::vector<std::int32_t> ids, dates;
    std::vector<double> values;
    std::vector<std::string> date_texts;
    const std::size_t cols = matrix.cols();
    for (std::size_t r = first; r < last; ++r) {
      const std::string& label = matrix.row_labels()[r];
      // Row labels are "YYYYMMDD", so 20200105 becomes "2020-01-05". Every row in range gets a
      // text, even one with no values, so a date code is simply the row's offset from first.
      date_texts.push_back(label.substr(0, 4) + "-" + label.substr(4, 2) + "-" + label.substr(6, 2));
      for (std::size_t c = 0; c < cols; ++c) {
        const double value = matrix.float_cells()[r * cols + c];
        if (std::isnan(value)) continue;
        // The codes index the held ids, which are in the same order as the matrix columns, so
        // column c decodes to ids[c].
        ids.push_back(static_cast<std::int32_t>(c));
        dates.push_back(static_cast<std::int32_t>(r - first));
        values.push_back(value);
      }
    }
    if (values.empty()) continue;
    const std::size_t rows = values.size();
    parts[0].push_back(Column::text(std::move(ids), found->second.ids));
    parts[1].push_back(Column::text(std::move(dates), std::move(date_texts)));
    // A single category holds the factor name, and every row codes it as 0.
    parts[2].push_back(Column::text(std::vector<std::int32_t>(rows, 0), {name}));
    parts[3].push_back(Column::float64(std::move(values)));
    ++held_pieces;
  }
  if (held_pieces == 0) return answer;
  std::vector<std::pair<std::string, Column>> columns;
  // A single part is used as it is. Several parts are concatenated, with the database answer's
  // column first when there was one.
  for (std::size_t c = 0; c < COLUMNS.size(); ++c)
    columns.emplace_back(COLUMNS[c], parts[c].size() == 1 ? parts[c][0] : Column::concat(parts[c]));
  return QueryTable(std::move(columns));
}

// The database is queried only for names that are not held. When none are held, the original
// selection passes unchanged, keeping its single-name or list form. When all are held, the
// database is not queried, and the result comes only from held rows.
std::optional<QueryTable> FrameFactorService::get_factors(const FactorSelection& factor,
                                                          const std::optional<std::string>& start_date,
                                                          const std::optional<std::string>& end_date) {
  std::vector<std::string> names;
  if (const auto* name = std::get_if<std::string>(&factor))
    names.push_back(*name);
  else
    names = std::get<std::vector<std::string>>(factor);
  std::vector<std::string> queried;
  for (const std::string& name : names)
    if (!held_.contains(name)) queried.push_back(name);
  std::optional<QueryTable> answer;
  if (queried.size() == names.size())
    answer = database_.get_factors(factor, start_date, end_date);
  else if (!queried.empty())
    answer = database_.get_factors(FactorSelection(queried), start_date, end_date);
  return with_held_rows(std::move(answer), names, start_date, end_date);
}

// Pieces do not arrive in the order of names. Each held factor's piece is consumed inside the
// loop, and the database delivers pieces for the remaining names only afterwards. A held factor
// with no values in range yields no piece.
void FrameFactorService::get_factors_by_factor(const std::vector<std::string>& names,
                                               const std::optional<std::string>& start_date,
                                               const std::optional<std::string>& end_date,
                                               const std::function<void(QueryTable piece)>& consume) {
  std::vector<std::string> queried;
  for (const std::string& name : names) {
    if (!held_.contains(name))
      queried.push_back(name);
    else if (std::optional<QueryTable> rows = with_held_rows(std::nullopt, {name}, start_date, end_date))
      consume(std::move(*rows));
  }
  if (!queried.empty()) database_.get_factors_by_factor(queried, start_date, end_date, consume);
}

void FrameFactorService::read_ahead(const std::vector<std::string>& names, const std::optional<std::string>& start_date,
                                    const std::optional<std::string>& end_date) {
  std::vector<std::string> queried;
  for (const std::string& name : names)
    if (!held_.contains(name)) queried.push_back(name);
  // Only names that are not held are prepared; the call is made even when that list is empty.
  database_.read_ahead(queried, start_date, end_date);
}

void FrameFactorService::forget_read_ahead() { database_.forget_read_ahead(); }

// Index quotes are never held, so they always come from the database.
std::optional<QueryTable> FrameFactorService::get_index_daily(const std::vector<std::string>& order_book_ids,
                                                              const std::optional<std::string>& start_date,
                                                              const std::optional<std::string>& end_date) {
  return database_.get_index_daily(order_book_ids, start_date, end_date);
}

}  // namespace velmora::backtest
