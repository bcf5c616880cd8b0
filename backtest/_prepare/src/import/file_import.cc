#include "import/file_import.h"

#include <algorithm>
#include <optional>

#include "import/csv_records.h"
#include "import/factor_names.h"
#include "messages/import.h"

namespace velmora::backtest::import {

namespace {

using Header = std::vector<std::string>;

std::optional<std::size_t> column(const Header& header, std::string_view name) {
  auto found = std::find(header.begin(), header.end(), name);
  if (found == header.end()) return std::nullopt;
  return static_cast<std::size_t>(found - header.begin());
}

struct FileReader {
  const std::string file;
  const ImportOptions& options;
  const FilePlan& plan;
  ImportRows& rows;
  CsvRecords records;
  const Header& header;
  ImportedFile summary;
  // Filled through rows.date by read_date and viewed by date_text() as exactly ten characters, so
  // it needs no terminator.
  char date[10] = {};

  std::optional<std::size_t> required(std::string_view name) { return required(column(header, name), name); }
  // The planned position of a column, or nothing after recording the problem under the name the options give.
  std::optional<std::size_t> required(std::optional<std::size_t> position, std::string_view name) {
    if (!position) rows.problem({file, 1, name}, "", messages::missing_column(import_layout_name(summary.layout)));
    return position;
  }
  std::optional<std::size_t> id_column() { return required(plan.id, options.id_column); }
  std::optional<std::size_t> date_column() { return required(plan.date, options.date_column); }

  // The next record of the header's width; records of another width are recorded as problems and skipped.
  bool next() {
    while (records.next()) {
      // Every record is counted, including those skipped for their width.
      ++summary.records;
      if (records.fields().size() == header.size()) return true;
      rows.problem({file, records.line(), ""}, "", messages::width(records.fields().size(), header.size()));
    }
    return false;
  }
  std::string_view field(std::size_t position) const { return records.fields()[position]; }
  Place at(std::size_t position) const { return {file, records.line(), header[position]}; }
  bool read_date(std::size_t position) { return rows.date(at(position), field(position), date); }
  std::string_view date_text() const { return {date, 10}; }

  void long_rows() {
    auto id = id_column(), day = date_column(), value = required("value");
    // A factor_name column is taken when present; only without it is "factor" required, so a file
    // lacking both reports "factor".
    auto factor = column(header, "factor_name") ? column(header, "factor_name") : required("factor");
    if (!id || !day || !value || !factor) return;
    while (next()) {
      const std::string* name = rows.factor(at(*factor), field(*factor));
      // The factor name was resolved before this check so its problem is recorded even when the
      // instrument fails; the date is read only for a good instrument.
      if (rows.instrument(at(*id), field(*id)) && read_date(*day) && name)
        rows.value(at(*value), *name, field(*id), date_text(), field(*value));
    }
  }

  void wide(const std::filesystem::path& path) {
    // A wide file without a planned date column takes its first column as the date.
    const std::size_t day = plan.date.value_or(0);
    // Without a factor in the options the file's stem names it: "pe_ratio.csv" puts its values
    // under "pe_ratio".
    const std::string factor_name = options.factor.empty() ? path.stem().string() : options.factor;
    const std::string* name = rows.factor({file, 1, ""}, factor_name);
    std::vector<bool> usable(header.size());
    // Each header id is checked once, before any record and even when the factor name is refused,
    // so a bad id is recorded once rather than per record.
    for (std::size_t c = 0; c < header.size(); ++c)
      usable[c] = c != day && rows.instrument({file, 1, header[c]}, header[c]);
    if (!name) return;
    while (next()) {
      if (!read_date(day)) continue;
      for (std::size_t c = 0; c < header.size(); ++c)
        if (usable[c]) rows.value(at(c), *name, header[c], date_text(), field(c));
    }
  }

  void bars(const std::filesystem::path& path) {
    const auto id = plan.id;
    const auto day = date_column();
    if (!day) return;
    const std::string file_id = path.stem().string();
    std::vector<const std::string*> factors(header.size(), nullptr);
    std::vector<std::string> left_out;
    for (std::size_t c = 0; c < header.size(); ++c) {
      // The id and date columns carry no values; any other column imports only when a map entry
      // names it or it is a known factor, else it is listed once in a note.
      if (c == *day || (id && c == *id)) continue;
      const bool mapped = std::any_of(plan.mapped.begin(), plan.mapped.end(),
                                      [&](const auto& entry) { return entry.first == header[c]; });
      if (mapped || is_known_factor(header[c]))
        factors[c] = rows.factor({file, 1, header[c]}, header[c]);
      else
        left_out.push_back(header[c]);
    }
    if (!left_out.empty()) rows.note(messages::columns_left_out(file, left_out));
    // Without an id column the file's stem is the one instrument of every record, checked once
    // here; a refused stem skips the whole file.
    if (!id && !rows.instrument({file, 1, ""}, file_id)) return;
    while (next()) {
      const std::string_view instrument = id ? field(*id) : std::string_view(file_id);
      if ((id && !rows.instrument(at(*id), instrument)) || !read_date(*day)) continue;
      for (std::size_t c = 0; c < header.size(); ++c)
        if (factors[c]) rows.value(at(c), *factors[c], instrument, date_text(), field(c));
    }
  }

  // Index codes are matched on the whole code and never share the instruments' keys.
  void index_quotes() {
    auto id = id_column(), day = date_column();
    auto close = column(header, "close"), daily_return = column(header, "daily_return");
    if (!close && !daily_return) rows.problem({file, 1, ""}, "", messages::NO_RETURN_COLUMN);
    if (!id || !day || (!close && !daily_return)) return;
    while (next()) {
      if (!rows.index_code(at(*id), field(*id)) || !read_date(*day)) continue;
      std::optional<double> close_value, return_value;
      double number = 0;
      bool good = true;
      if (close && !field(*close).empty()) {
        good = rows.number(at(*close), field(*close), number) && good;
        // A close of zero or less fails the whole row, though the return cell is still checked
        // below so its own problem is recorded too.
        if (good && number <= 0) {
          rows.problem(at(*close), field(*close), messages::PRICE_NOT_POSITIVE);
          good = false;
        }
        close_value = number;
      }
      if (daily_return && !field(*daily_return).empty()) {
        // The call comes before `&& good` so a bad return is reported even after the close failed.
        good = rows.number(at(*daily_return), field(*daily_return), number) && good;
        return_value = number;
      }
      // A row passes only when every non-empty cell is good and at least one cell was not empty:
      // close "" with daily_return "0.01" gives a quote with a return only.
      if (good && (close_value || return_value))
        rows.index_quote(at(*id), field(*id), date_text(), close_value, return_value);
    }
  }

  void members() {
    auto id = id_column(), index = required("index"), start = required("start");
    auto end = column(header, "end");
    if (!id || !index || !start) return;
    while (next()) {
      // The index column holds the code: "000300.XSHG" becomes
      // "rq_index_components_new_000300.XSHG".
      const std::string name = std::string(MEMBERSHIP_PREFIX) + std::string(field(*index));
      const std::string* factor = rows.factor(at(*index), name);
      if (!rows.instrument(at(*id), field(*id)) || !factor || !read_date(*start)) continue;
      // The start is copied out of the shared date buffer before reading the end overwrites it.
      std::string first(date_text()), last;
      if (end && !field(*end).empty()) {
        if (!read_date(*end)) continue;
        last = date_text();
        // "YYYY-MM-DD" texts compare as dates; an end equal to the start is kept, and an empty end
        // means still a member.
        if (last < first) {
          rows.problem(at(*end), field(*end), messages::INTERVAL_REVERSED);
          continue;
        }
      }
      rows.member_interval(at(*id), field(*id), *factor, std::move(first), std::move(last));
    }
  }
};

}  // namespace

ImportedFile import_file(const FilePlan& plan, const ImportOptions& options, ImportRows& rows) {
  FileReader reader{plan.path.string(), options, plan, rows, CsvRecords(plan.path), plan.header, {}};
  ImportedFile& summary = reader.summary;
  summary.path = reader.file;
  summary.layout = plan.layout;
  summary.detected = plan.detected;
  if (plan.header.empty()) return summary;  // an empty file holds nothing to import
  reader.records.next();                    // the header, planned already
  rows.start_file();
  switch (plan.layout) {
    // A header that showed no layout is a problem of the file, and none of its records is read.
    case ImportLayout::automatic:
      rows.problem({reader.file, 1, ""}, "", messages::UNKNOWN_LAYOUT);
      return summary;
    case ImportLayout::long_rows:
      reader.long_rows();
      break;
    case ImportLayout::wide:
      reader.wide(plan.path);
      break;
    case ImportLayout::bars:
      reader.bars(plan.path);
      break;
    case ImportLayout::index_quotes:
      reader.index_quotes();
      break;
    case ImportLayout::members:
      reader.members();
      break;
  }
  const auto named = [&](std::optional<std::size_t> position) { return position ? plan.header[*position] : ""; };
  if (plan.layout != ImportLayout::wide) summary.id_column = named(plan.id);
  // A wide file names its date column even when none was planned, as position 0 is what wide()
  // read; a members file names no date column and a wide file no id column.
  if (plan.layout == ImportLayout::wide) summary.date_column = plan.header[plan.date.value_or(0)];
  if (plan.layout != ImportLayout::members && plan.layout != ImportLayout::wide) summary.date_column = named(plan.date);
  // The entries are positions in options.map.
  for (std::size_t entry : rows.map_entries_taken()) summary.mapped.push_back(options.map[entry]);
  return summary;
}

}  // namespace velmora::backtest::import
