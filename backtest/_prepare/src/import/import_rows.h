#pragma once

// The rows of every input file on their way into the database: each cell checked, converted into the
// service's units and put, every problem recorded with its place, and what was written counted.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "import/date_text.h"
#include "import/factor_database.h"
#include "import/factor_names.h"
#include "velmora/backtest/data_import.h"

namespace velmora::backtest::import {

// Where a cell came from.
struct Place {
  const std::string& file;
  std::size_t line;
  std::string_view column;
};

// Values a caller checked, converted and stored by a way of its own, counted as value() counts them.
struct CountedValues {
  std::size_t stored = 0;
  std::size_t empty = 0;        // cells without a value
  std::size_t unsuspended = 0;  // suspension flags of 0, left out
  std::size_t dividends_converted = 0, splits_converted = 0;
  std::vector<std::string_view> ids;    // the ids with at least one stored value
  std::string first_date, last_date;    // "YYYY-MM-DD" of the stored values; empty when none
};

class ImportRows {
 public:
  ImportRows(FactorDatabase& database, const ImportOptions& options, ImportReport& report);

  void problem(const Place& at, std::string_view value, std::string text);
  void note(std::string text) { report_.notes.push_back(std::move(text)); }

  // The factor a name stands for (after the options' map), or nullptr after recording why it is unknown.
  const std::string* factor(const Place& at, std::string_view name);
  // False (after recording the problem once per id) for an id without an exchange suffix or one that
  // shares its instrument key with another id.
  bool instrument(const Place& at, std::string_view id);
  // False (after recording the problem once per code) for an index code without an exchange suffix. Index
  // codes are matched on the whole code: they never share the instruments' keys (000001.XSHG beside
  // 000001.XSHE is two things).
  bool index_code(const Place& at, std::string_view code);
  // The factor `name` stands for (after the options' map) when it is a known factor; nothing otherwise.
  // Records nothing: factor() then answers the same without a problem.
  std::optional<std::string> known_factor(std::string_view name) const;
  // Whether instrument() takes `id` without a problem. Records nothing.
  bool accepts_instrument(std::string_view id) const;
  // Writes "YYYY-MM-DD" into `out`; false after recording the problem.
  bool date(const Place& at, std::string_view text, char* out);
  bool number(const Place& at, std::string_view text, double& out);

  // One value of `factor` (a name factor() answered); an empty or "NaN" cell is no value.
  void value(const Place& at, const std::string& factor, std::string_view id, std::string_view date,
             std::string_view text);
  void index_quote(const Place& at, std::string_view id, std::string_view date, const std::optional<double>& close,
                   const std::optional<double>& daily_return);
  // Values of `factor` (a name factor() answered) that the caller stored itself, with their counts.
  void stored_elsewhere(const std::string& factor, const CountedValues& values);
  // A membership interval, stored as one by finish(); `end` empty: still a member.
  void member_interval(const Place& at, std::string_view id, const std::string& factor, std::string start,
                       std::string end);

  // Starts the record of the map entries that the next file's names take (map_entries_taken).
  void start_file();
  // The positions in the options' map of the entries that a name of the file since start_file() took.
  std::vector<std::size_t> map_entries_taken() const;
  // Whether any name of any file took the entry at `position` of the options' map.
  bool map_entry_taken(std::size_t position) const { return map_entry_file_[position] != 0; }

  // Counts the factor rows matched against the database's rows as new or replacing, stores the membership
  // intervals, fills daily returns from closes and adds the notes of what was converted or left out.
  void finish();

 private:
  struct Interval {
    std::string file;
    std::size_t line;
    std::string id, factor, start, end;
  };
  // Counts a row by what the database did with it; false when nothing was written (a repeat of the same
  // value, or a conflict, which the caller reports).
  bool counted(PutOutcome outcome);
  // `text`: the value as the file wrote it, echoed in a problem.
  void written(const std::string& factor, std::string_view id, std::string_view date, PutOutcome outcome,
               const Place& at, std::string_view text, double earlier);
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  struct FactorName {
    std::string factor;            // "" when unknown
    std::size_t map_entry = NONE;  // the position of the map entry that named it
  };

  FactorDatabase& database_;
  const ImportOptions& options_;
  ImportReport& report_;
  DateReader dates_;
  std::unordered_map<std::string, FactorName> factors_;  // name as written -> factor
  std::vector<std::size_t> map_entry_file_;  // per map entry: the number of the last file that took it (0: none)
  std::size_t file_number_ = 1;
  std::unordered_set<std::string> bad_index_codes_;
  std::unordered_map<std::string, bool> instruments_;     // id -> usable
  std::unordered_map<std::string, std::string> keys_;     // instrument key -> the first id with it
  std::unordered_set<std::string> written_ids_;
  std::vector<Interval> intervals_;
  std::string lookup_;  // the key of a map lookup, its buffer reused from cell to cell
  // The previous row's id and what was found for it: rows of one instrument often follow each other.
  std::string last_instrument_, last_written_id_;
  bool instrument_seen_ = false, last_usable_ = false;
  const std::string* kind_of_ = nullptr;
  FactorKind kind_ = FactorKind::other;
  std::size_t empty_cells_ = 0, unsuspended_left_out_ = 0, converted_dividends_ = 0, converted_splits_ = 0;
  std::vector<std::string> new_industry_codes_;
};

}  // namespace velmora::backtest::import
