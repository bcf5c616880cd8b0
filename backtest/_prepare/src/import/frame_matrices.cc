/*
 * Decides which frames of an import may skip row-by-row storage, and turns wide frames into
 * date-by-instrument matrices held in memory. matrix_candidates looks across all frames for
 * factors that only one frame supplies. take_as_matrix checks a wide frame cell by cell against
 * its factor's storage rule, and gives up at anything the row checks would object to, leaving the
 * frame to ordinary row reading. On success it reports through ImportRows the counts the row
 * checks would have produced, then builds a matrix with rows sorted by date and columns sorted by
 * instrument.
 */
#include "import/frame_matrices.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "import/cell_rule.h"
#include "import/date_text.h"
#include "import/factor_names.h"
#include "import/frame_reader.h"
#include "velmora/backtest/cells.h"
#include "velmora/backtest/parallel.h"

namespace velmora::backtest::import {

namespace {

// Columns written together while the frame is turned into rows of the matrix.
constexpr std::size_t COLUMN_BLOCK = 64;

// What one column holds, as the row checks would count it.
struct ColumnTally {
  // stored counts the values kept, empty counts NaN cells, and unsuspended counts values that the
  // rule turns into NaN.
  std::size_t stored = 0, empty = 0, unsuspended = 0;
  bool problem = false;
};

// row_stored is shared across columns, so a row is marked once any column stores a value in it.
ColumnTally tally(std::span<const double> cells, const CellRule& rule, std::vector<std::uint8_t>& row_stored) {
  ColumnTally counted;
  for (std::size_t row = 0; row < cells.size(); ++row) {
    const double value = cells[row];
    if (std::isnan(value)) {
      ++counted.empty;
      continue;
    }
    // rule.stored sets problem when a value breaks the rule, and the loop still goes on through
    // the remaining cells.
    if (std::isnan(rule.stored(value, counted.problem))) {
      ++counted.unsuspended;  // only a suspension flag of 0 is left out without a problem
      continue;
    }
    ++counted.stored;
    row_stored[row] = 1;
  }
  return counted;
}

// The frame's dates as "YYYY-MM-DD", one per row; nothing when one does not read or one repeats.
std::optional<std::vector<std::string>> read_dates(const FrameColumn& column, const ImportOptions& options) {
  // Each cell is trimmed of spaces and tabs and read with the options' date format into 10
  // characters.
  const DateReader reader(options.date_format);
  std::vector<std::string> dates(column.size());
  char buffer[CELL_TEXT_BUFFER];
  char day[10];
  for (std::size_t row = 0; row < dates.size(); ++row) {
    if (!reader.read(trimmed(cell_text(column, row, buffer)), day)) return std::nullopt;
    dates[row].assign(day, sizeof day);
  }
  // Duplicates are found on a sorted copy of views, so dates keeps the frame's row order.
  std::vector<std::string_view> sorted(dates.begin(), dates.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  return dates;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Expects "YYYY-MM-DD": "2020-01-05" gives "20200105".
std::string row_label(std::string_view date) {
  return std::string(date.substr(0, 4)).append(date.substr(5, 2)).append(date.substr(8, 2));
}

// A frame is a candidate only when it is wide, long or bars and no other frame gives any known
// factor it gives; a frame that gives no known factor passes. "Close" also disqualifies a frame
// whenever a members frame is present. Two wide frames for the same factor are both refused.
std::vector<bool> matrix_candidates(const std::vector<Frame>& frames, const ImportRows& rows) {
  // The known factors each frame gives, and how many frames give each.
  std::vector<std::unordered_set<std::string>> given(frames.size());
  std::unordered_map<std::string, std::size_t> givers;
  bool memberships = false;
  char buffer[CELL_TEXT_BUFFER];
  for (std::size_t position = 0; position < frames.size(); ++position) {
    const Frame& frame = frames[position];
    auto note = [&](std::string_view name) {
      if (auto factor = rows.known_factor(name)) given[position].insert(std::move(*factor));
    };
    auto named = [&](std::string_view name) -> const FrameColumn* {
      for (const FrameColumn& column : frame.columns)
        if (column.name == name) return &column;
      return nullptr;
    };
    switch (frame.layout) {
      case ImportLayout::wide:
        note(frame.factor);
        break;
      case ImportLayout::long_rows:
        // Only texts name factors: a number is no factor's name.
        if (const FrameColumn* factors = named("factor_name") ? named("factor_name") : named("factor")) {
          // A coded column's category list names its factors directly, so its rows need not be
          // scanned.
          if (const auto* coded = std::get_if<CodedCells>(&factors->cells)) {
            for (const std::string& text : coded->categories) note(text);
          } else if (const auto* texts = std::get_if<std::vector<std::string>>(&factors->cells)) {
            // Repeated texts are passed to note only once.
            std::unordered_set<std::string_view> names;
            for (const std::string& text : *texts)
              if (names.insert(text).second) note(text);
          }
        }
        break;
      case ImportLayout::bars:
        // Every column name is tried, id and date columns included; only known factor names are
        // kept.
        for (const FrameColumn& column : frame.columns) note(column.name);
        break;
      case ImportLayout::members:
        memberships = true;
        // Each row's index gives a membership factor, named the same way as in
        // FrameReader::members.
        if (const FrameColumn* indexes = named("index"))
          for (std::size_t row = 0; row < indexes->size(); ++row)
            note(std::string(MEMBERSHIP_PREFIX) + std::string(cell_text(*indexes, row, buffer)));
        break;
      case ImportLayout::index_quotes:
      case ImportLayout::automatic:
        break;
    }
    // A frame counts once per factor, since given holds a set.
    for (const std::string& factor : given[position]) ++givers[factor];
  }
  std::vector<bool> candidates(frames.size(), false);
  for (std::size_t position = 0; position < frames.size(); ++position) {
    const ImportLayout layout = frames[position].layout;
    if (layout != ImportLayout::wide && layout != ImportLayout::long_rows && layout != ImportLayout::bars) continue;
    candidates[position] = std::all_of(given[position].begin(), given[position].end(), [&](const std::string& factor) {
      return givers[factor] == 1 && !(memberships && factor == "Close");
    });
  }
  return candidates;
}

// Returns nullopt whenever the frame would not pass the row checks unchanged, and the caller then
// reads it row by row. It needs a wide layout, a known factor, equal column lengths, a date
// column, number columns whose ASCII ids rows accepts and that are unique in their first
// KEY_LENGTH characters, readable dates with no repeats, and no cell the rule rejects.
std::optional<HeldFactor> take_as_matrix(const Frame& frame, const ImportOptions& options, ImportRows& rows) {
  const auto factor = rows.known_factor(frame.factor);
  if (frame.layout != ImportLayout::wide || !factor) return std::nullopt;
  const std::size_t length = frame.columns.empty() ? 0 : frame.columns[0].size();
  std::optional<std::size_t> day;
  std::vector<std::size_t> instruments;  // positions of the instruments' columns
  std::unordered_set<std::string> keys;
  for (std::size_t c = 0; c < frame.columns.size(); ++c) {
    const FrameColumn& column = frame.columns[c];
    if (column.size() != length) return std::nullopt;
    // Only the first column with the date column's name is the day; a later one with that name is
    // checked as an instrument.
    if (!day && column.name == options.date_column) {
      day = c;
      continue;
    }
    const std::string& id = column.name;
    // Ids sharing their first KEY_LENGTH characters would share one column label, so such a frame
    // is refused.
    if (!holds_numbers(column) || !ascii(id) ||
        !rows.accepts_instrument(id) || !keys.insert(id.substr(0, KEY_LENGTH)).second)
      return std::nullopt;
    instruments.push_back(c);
  }
  if (!day) return std::nullopt;
  const std::optional<std::vector<std::string>> dates = read_dates(frame.columns[*day], options);
  if (!dates) return std::nullopt;

  const CellRule rule = rule_of(*factor, options);
  std::vector<ColumnTally> tallies(instruments.size());
  std::vector<std::uint8_t> row_stored(length, 0);
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    tallies[i] = tally(numbers_of(frame.columns[instruments[i]]), rule, row_stored);
    // Row reading would record this problem, so the frame is left to it.
    if (tallies[i].problem) return std::nullopt;
  }

  // Nothing in the frame is a problem: its labels are taken as the row checks take them, its values counted.
  const std::string* name = rows.factor({frame.name, 0, ""}, frame.factor);
  CountedValues counted;
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const std::string& id = frame.columns[instruments[i]].name;
    // Each id is handed to rows, as row reading does for a wide frame's column names at row 0.
    rows.instrument({frame.name, 0, id}, id);
    counted.stored += tallies[i].stored;
    counted.empty += tallies[i].empty;
    counted.unsuspended += tallies[i].unsuspended;
    // Only ids with at least one stored value are listed.
    if (tallies[i].stored) counted.ids.push_back(id);
  }
  // A scale other than 1 converts every stored value of a dividend or split factor, so the whole
  // stored count is reported as converted.
  if (rule.scale != 1)
    (rule.kind == FactorKind::dividend ? counted.dividends_converted : counted.splits_converted) = counted.stored;
  // The first and last dates span only rows where some value was stored; text comparison works
  // because the dates are "YYYY-MM-DD".
  for (std::size_t row = 0; row < length; ++row) {
    if (!row_stored[row]) continue;
    const std::string& date = (*dates)[row];
    if (counted.first_date.empty() || date < counted.first_date) counted.first_date = date;
    if (date > counted.last_date) counted.last_date = date;
  }
  rows.stored_elsewhere(*name, counted);

  // Rows by date, columns by key.
  std::vector<std::size_t> by_date(length), by_key(instruments.size());
  // Sorting rows by date gives ascending row labels, which the binary searches over held matrices
  // depend on. Columns are sorted by full id, and held.ids keeps that same order, so column c maps
  // to ids[c].
  std::iota(by_date.begin(), by_date.end(), 0);
  std::iota(by_key.begin(), by_key.end(), 0);
  std::sort(by_date.begin(), by_date.end(), [&](std::size_t a, std::size_t b) { return (*dates)[a] < (*dates)[b]; });
  std::sort(by_key.begin(), by_key.end(), [&](std::size_t a, std::size_t b) {
    return frame.columns[instruments[a]].name < frame.columns[instruments[b]].name;
  });
  HeldFactor held;
  std::vector<std::string> row_labels, column_labels;
  std::vector<std::span<const double>> sources;
  for (std::size_t row : by_date) row_labels.push_back(row_label((*dates)[row]));
  for (std::size_t i : by_key) {
    const FrameColumn& column = frame.columns[instruments[i]];
    held.ids.push_back(column.name);
    // Labels are cut to KEY_LENGTH characters; the uniqueness of those prefixes was checked above.
    column_labels.push_back(column.name.substr(0, KEY_LENGTH));
    sources.push_back(numbers_of(column));
  }
  const std::size_t cols = sources.size();
  FloatCells cells = allocate_float(length * cols);
  // Rows are split into chunks of about 65536 cells: with 255 columns a chunk is 1 + 65536 / 256 =
  // 257 rows. Each worker writes only the rows of its own range.
  parallel_for(length, 1 + (1 << 16) / (cols + 1), [&](std::size_t first, std::size_t last) {
    bool ignored = false;  // every cell was checked above
    // Within a chunk, COLUMN_BLOCK columns are written across all of its rows before the next
    // block starts, which limits how many source columns are read in one pass.
    for (std::size_t block = 0; block < cols; block += COLUMN_BLOCK) {
      const std::size_t block_end = std::min(cols, block + COLUMN_BLOCK);
      for (std::size_t r = first; r < last; ++r) {
        double* out = cells.get() + r * cols;
        const std::size_t source_row = by_date[r];
        // Output row r takes source row by_date[r], so the cells follow the sorted date order of
        // row_labels.
        for (std::size_t c = block; c < block_end; ++c) out[c] = rule.stored(sources[c][source_row], ignored);
      }
    }
  });
  held.matrix = WideMatrix::from_cells(std::move(cells), Labels(std::move(row_labels)), Labels(std::move(column_labels)));
  return held;
}

}  // namespace velmora::backtest::import
