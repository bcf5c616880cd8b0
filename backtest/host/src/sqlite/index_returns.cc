/*
 * Fills the missing daily_return cells of index quotes from their close column. lacks_returns
 * tells whether any work is needed. closes_before fetches each index's last close before the range
 * start, so the first row has a base. with_returns_from_closes walks each index's rows in date
 * order and keeps every return that was already given.
 */
#include "sqlite/index_returns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "date_keys.h"
#include "messages.h"
#include "velmora/column_builder.h"

namespace velmora::sqlite_io {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Text is parsed as a number, while NULL, blobs and unparsable text become NaN.
double number_of(sqlite3_value* cell) {
  switch (sqlite3_value_type(cell)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_value_double(cell);
    case SQLITE_TEXT:
      return parse_number(text_of(cell)).value_or(NaN);
    default:
      return NaN;
  }
}

// For example, 101 after 100 gives 0.01; a non-finite close or a previous close of zero gives NaN.
double simple_return(double close, double previous) {
  if (!std::isfinite(close) || !std::isfinite(previous) || previous == 0) return NaN;
  return close / previous - 1.0;
}

// A row of the answer with a readable date, for ordering the rows of each index by date.
struct DatedRow {
  std::string index;
  std::int32_t date;
  std::size_t position;
};

// Rows without a readable date are left out and get no computed return. A missing or non-text
// order_book_id groups the row under the empty name. The stable sort keeps the stored order within
// one index and date.
std::vector<DatedRow> dated_rows(const QueryTable& answer) {
  const Column* ids = answer.find("order_book_id");
  const Column& dates = answer.column("date");
  std::vector<DatedRow> rows;
  for (std::size_t row = 0; row < answer.num_rows(); ++row) {
    std::optional<std::int32_t> date = detail::cell_date_key(dates.cell(row));
    if (!date) continue;
    std::string index;
    if (ids) {
      Cell id = ids->cell(row);
      if (const auto* text = std::get_if<std::string>(&id)) index = *text;
    }
    rows.push_back({std::move(index), *date, row});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const DatedRow& a, const DatedRow& b) {
    return a.index != b.index ? a.index < b.index : a.date < b.date;
  });
  return rows;
}

}  // namespace

bool lacks_returns(const QueryTable& answer) {
  const Column* given = answer.find("daily_return");
  if (!given || !answer.has_column("close") || !answer.has_column("date")) return false;
  for (std::size_t row = 0; row < given->size(); ++row)
    if (given->is_missing(row)) return true;
  return false;
}

// Without a range start the map stays empty, and codes with no earlier row are left out. Equal
// dates resolve to the highest rowid.
std::map<std::string, double> closes_before(sqlite3* db, const std::filesystem::path& path,
                                            const std::vector<std::string>& codes, const DateRange& range) {
  std::map<std::string, double> found;
  if (!range.start) return found;
  Statement statement = prepare(db, path,
                                "SELECT close FROM index_daily WHERE order_book_id = ? AND date < ? "
                                "ORDER BY date DESC, rowid DESC LIMIT 1");
  for (const auto& code : codes) {
    bind_text(statement.get(), 1, code);
    bind_text(statement.get(), 2, *range.start);
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_ROW) found[code] = number_of(sqlite3_column_value(statement.get(), 0));
    else if (step != SQLITE_DONE) fail(path, messages::query_failed(sqlite3_errmsg(db)));
    sqlite3_reset(statement.get());
  }
  return found;
}

QueryTable with_returns_from_closes(const QueryTable& answer, const std::map<std::string, double>& before) {
  const std::shared_ptr<const std::vector<double>> closes = answer.column("close").numeric();
  const Column& given = answer.column("daily_return");
  std::vector<double> computed(answer.num_rows(), NaN);

  const std::vector<DatedRow> rows = dated_rows(answer);
  for (std::size_t first = 0; first < rows.size();) {
    // One index: its rows in date order, one date after the other.
    const std::string& index = rows[first].index;
    const auto held = before.find(index);
    // An index absent from `before` starts from NaN, so its first date's returns stay missing.
    double previous = held == before.end() ? NaN : held->second;
    std::size_t row = first;
    while (row < rows.size() && rows[row].index == index) {
      std::size_t date_end = row;
      while (date_end < rows.size() && rows[date_end].index == index && rows[date_end].date == rows[row].date)
        ++date_end;
      for (std::size_t r = row; r < date_end; ++r)
        computed[rows[r].position] = simple_return((*closes)[rows[r].position], previous);
      // Every row of one date is measured against the same base. For example, a close of 100 on
      // day one, then 102 and 103 on day two, give 0.02 and 0.03, and day three is measured
      // against 103.
      previous = (*closes)[rows[date_end - 1].position];  // of one date, the last stored row stands
      row = date_end;
    }
    first = row;
  }

  ColumnBuilder returns;
  returns.reserve(answer.num_rows());
  // A given return is kept over a computed one, and a NaN result becomes a missing cell.
  for (std::size_t row = 0; row < answer.num_rows(); ++row) {
    if (!given.is_missing(row)) returns.append(given.cell(row));
    else if (std::isnan(computed[row])) returns.append_missing();
    else returns.append_double(computed[row]);
  }
  return answer.with_column("daily_return", returns.finish());
}

}  // namespace velmora::sqlite_io
