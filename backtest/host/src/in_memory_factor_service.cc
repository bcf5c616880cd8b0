/*
 * InMemoryFactorService is a FactorService that answers from tables held in memory.
 * set_factor_rows stores factor data in long form (order_book_id, date, factor or factor_name,
 * value), converting a wide table first; get_factors keeps the rows whose factor and date match
 * and, unless the layout is long_rows, widens them back into one column per factor.
 * get_index_daily filters index rows by order_book_id and date the same way. Each call is recorded
 * first and may be answered by a canned failure or answer chosen by a CallPredicate; one mutex
 * guards all of this state.
 */
#include "velmora/in_memory_factor_service.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "date_keys.h"
#include "velmora/column_builder.h"

namespace velmora {

namespace {

// For each distinct value of an encoded column, whether rows holding it are kept by `keep`.
template <typename Keep>
std::vector<std::uint8_t> keep_by_value(const EncodedColumn& encoded, Keep keep) {
  // The predicate runs once per distinct value rather than once per row; kept is indexed by the
  // code encode() gives each value.
  std::vector<std::uint8_t> kept(encoded.distinct.size());
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = keep(encoded.distinct[i]) ? 1 : 0;
  return kept;
}

// True when a row's date lies within [start, end]; rows whose date cannot be read are always kept.
struct DateFilter {
  std::optional<std::int32_t> start;
  std::optional<std::int32_t> end;

  // E.g. start 20240101 and end 20240131: "2024-02-01" gives 20240201 and is dropped, while "n/a"
  // has no key and is kept; an absent bound leaves that side open.
  bool operator()(const Cell& cell) const {
    std::optional<std::int32_t> key = detail::cell_date_key(cell);
    if (!key) return true;
    return (!start || *key >= *start) && (!end || *key <= *end);
  }
};

// The rows of `table` whose `members` cell is one of `wanted` (when there is such a column) and whose date
// lies within [start_date, end_date] (when there is a date column; unreadable and missing dates are kept);
// none of a table without columns.
std::vector<std::size_t> kept_rows(const QueryTable& table, const Column* members,
                                   const std::vector<std::string>& wanted_names,
                                   const std::optional<std::string>& start_date,
                                   const std::optional<std::string>& end_date) {
  std::vector<std::size_t> rows;
  if (table.empty()) return rows;
  const std::unordered_set<std::string> wanted(wanted_names.begin(), wanted_names.end());
  // bound_key throws ValueError for a malformed bound before any row is read.
  const DateFilter in_range{detail::bound_key(start_date), detail::bound_key(end_date)};
  const Column* dates = table.find("date");
  EncodedColumn member_codes;
  std::vector<std::uint8_t> member_kept;
  if (members) {
    member_codes = members->encode();
    // A member cell that is not text is never wanted.
    member_kept = keep_by_value(member_codes, [&](const Cell& cell) {
      const auto* text = std::get_if<std::string>(&cell);
      return text && wanted.count(*text) != 0;
    });
  }
  EncodedColumn date_codes;
  std::vector<std::uint8_t> date_kept;
  if (dates) {
    date_codes = dates->encode();
    date_kept = keep_by_value(date_codes, in_range);
  }
  for (std::size_t row = 0; row < table.num_rows(); ++row) {
    if (members) {
      std::int32_t code = (*member_codes.codes)[row];
      // A negative code, which has no entry in member_kept, drops the row here, while the date
      // check below keeps such rows.
      if (code < 0 || !member_kept[static_cast<std::size_t>(code)]) continue;
    }
    if (dates) {
      std::int32_t code = (*date_codes.codes)[row];
      if (code >= 0 && !date_kept[static_cast<std::size_t>(code)]) continue;
    }
    rows.push_back(row);
  }
  return rows;
}

// One row per (order_book_id, date) in order of first appearance, one column per name that has rows.
QueryTable widen(const QueryTable& long_rows, const Column& factors, const std::vector<std::string>& names) {
  const Column& ids = long_rows.column("order_book_id");
  const Column& dates = long_rows.column("date");
  const Column& values = long_rows.column("value");
  EncodedColumn id_codes = ids.encode();
  EncodedColumn date_codes = dates.encode();

  // Rows are told apart by the pair of codes, so equal ids and dates share one wide row; the map
  // only assigns indices, while first_rows keeps the order of first appearance.
  std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> row_of;
  std::vector<std::size_t> first_rows;
  std::vector<std::size_t> wide_row(long_rows.num_rows());
  for (std::size_t row = 0; row < long_rows.num_rows(); ++row) {
    auto key = std::make_pair((*id_codes.codes)[row], (*date_codes.codes)[row]);
    // E.g. long rows (A, d1), (A, d1), (B, d1) get wide rows 0, 0 and 1, and first_rows becomes
    // {0, 2}.
    auto [found, inserted] = row_of.try_emplace(key, first_rows.size());
    if (inserted) first_rows.push_back(row);
    wide_row[row] = found->second;
  }

  QueryTable wide({{"order_book_id", ids.take(first_rows)}, {"date", dates.take(first_rows)}});
  for (const auto& name : names) {
    // Positions with no long row for this name stay default-constructed Cells.
    std::vector<Cell> cells(first_rows.size());
    bool any = false;
    for (std::size_t row = 0; row < long_rows.num_rows(); ++row) {
      Cell factor = factors.cell(row);
      const auto* text = std::get_if<std::string>(&factor);
      if (!text || *text != name) continue;
      // When several long rows share an id, date and factor, the last one wins.
      cells[wide_row[row]] = values.cell(row);
      any = true;
    }
    // A name with no rows gets no column, and a repeated name, or one equal to an existing column,
    // is added only once.
    if (!any || wide.has_column(name)) continue;
    ColumnBuilder builder;
    for (const auto& cell : cells) builder.append(cell);
    wide = wide.with_column(name, builder.finish());
  }
  return wide;
}

// The long rows of a wide table: for each factor column in order, one row per present cell.
QueryTable to_long_rows(const QueryTable& wide) {
  std::vector<std::size_t> positions;
  ColumnBuilder factors, values;
  for (const auto& [name, column] : wide.columns()) {
    if (name == "order_book_id" || name == "date") continue;
    for (std::size_t row = 0; row < wide.num_rows(); ++row) {
      // Missing cells produce no long row, so they are dropped on the way to long form.
      if (column.is_missing(row)) continue;
      positions.push_back(row);
      factors.append_text(name);
      values.append(column.cell(row));
    }
  }
  return QueryTable({{"order_book_id", wide.column("order_book_id").take(positions)},
                     {"date", wide.column("date").take(positions)},
                     {"factor", factors.finish()},
                     {"value", values.finish()}});
}

}  // namespace

bool FactorServiceCall::is_single_factor() const {
  return operation == Operation::get_factors && std::holds_alternative<std::string>(factor);
}

bool FactorServiceCall::is_factor_list() const {
  return operation == Operation::get_factors && std::holds_alternative<std::vector<std::string>>(factor);
}

std::vector<std::string> FactorServiceCall::factor_names() const {
  if (operation != Operation::get_factors) return {};
  if (const auto* name = std::get_if<std::string>(&factor)) return {*name};
  // Only get_factors calls carry names; a single name becomes a one-element list.
  return std::get<std::vector<std::string>>(factor);
}

InMemoryFactorService::InMemoryFactorService() = default;
InMemoryFactorService::~InMemoryFactorService() = default;

void InMemoryFactorService::set_factor_rows(QueryTable rows) {
  // A table with a value column is taken as already long; any other is treated as wide and
  // converted before the lock is taken.
  QueryTable long_rows = rows.has_column("value") ? std::move(rows) : to_long_rows(rows);
  std::lock_guard lock(mutex_);
  factor_rows_ = std::move(long_rows);
}

void InMemoryFactorService::set_layout(FactorLayout layout) {
  std::lock_guard lock(mutex_);
  layout_ = layout;
}

void InMemoryFactorService::set_index_rows(QueryTable rows) {
  std::lock_guard lock(mutex_);
  index_rows_ = std::move(rows);
}

// Answers are tried in the order added and the first match wins; a nullopt answer makes the call
// return no data.
void InMemoryFactorService::answer_when(CallPredicate when, std::optional<QueryTable> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back({std::move(when), std::move(answer)});
}

// Failures are checked before answers, so a matching failure wins over a matching answer.
void InMemoryFactorService::fail_when(CallPredicate when, std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  failures_.push_back({std::move(when), std::move(error)});
}

std::vector<FactorServiceCall> InMemoryFactorService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void InMemoryFactorService::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Must be called with mutex_ held. The call is recorded before any check, so failing calls appear
// in calls() too. The outer optional is empty when nothing matches and the real lookup should run;
// the inner one is the canned answer.
std::optional<std::optional<QueryTable>> InMemoryFactorService::intercept(const FactorServiceCall& call) {
  calls_.push_back(call);
  for (const auto& failure : failures_) {
    if (failure.when(call)) std::rethrow_exception(failure.error);
  }
  for (const auto& answer : answers_) {
    if (answer.when(call)) return answer.answer;
  }
  return std::nullopt;
}

std::optional<QueryTable> InMemoryFactorService::get_factors(const FactorSelection& factor,
                                                             const std::optional<std::string>& start_date,
                                                             const std::optional<std::string>& end_date) {
  std::lock_guard lock(mutex_);
  const FactorServiceCall call{.operation = FactorServiceCall::Operation::get_factors,
                               .factor = factor,
                               .order_book_ids = {},
                               .start_date = start_date,
                               .end_date = end_date};
  if (auto fixed = intercept(call)) return *fixed;

  const Column* factors = factor_rows_.find("factor");
  // With neither factor column no name filtering happens and the matching rows are returned as
  // stored.
  if (!factors) factors = factor_rows_.find("factor_name");
  std::vector<std::string> names = call.factor_names();
  std::vector<std::size_t> rows = kept_rows(factor_rows_, factors, names, start_date, end_date);
  // No matching rows gives nullopt, never an empty table.
  if (rows.empty()) return std::nullopt;
  QueryTable answer = factor_rows_.take(rows);
  if (layout_ == FactorLayout::long_rows || !factors) return answer;
  // The factor column is looked up again on the taken rows, since widen reads it by row of answer.
  const Column* answer_factors = answer.find("factor") ? answer.find("factor") : answer.find("factor_name");
  return widen(answer, *answer_factors, names);
}

std::optional<QueryTable> InMemoryFactorService::get_index_daily(const std::vector<std::string>& order_book_ids,
                                                                 const std::optional<std::string>& start_date,
                                                                 const std::optional<std::string>& end_date) {
  std::lock_guard lock(mutex_);
  const FactorServiceCall call{.operation = FactorServiceCall::Operation::get_index_daily,
                               .factor = {},
                               .order_book_ids = order_book_ids,
                               .start_date = start_date,
                               .end_date = end_date};
  if (auto fixed = intercept(call)) return *fixed;

  // Index rows are filtered by their order_book_id; with no such column, only the date filter
  // applies.
  std::vector<std::size_t> rows =
      kept_rows(index_rows_, index_rows_.find("order_book_id"), order_book_ids, start_date, end_date);
  if (rows.empty()) return std::nullopt;
  return index_rows_.take(rows);
}

CallPredicate any_call() {
  return [](const FactorServiceCall&) { return true; };
}

CallPredicate factor_list_call() {
  return [](const FactorServiceCall& call) { return call.is_factor_list(); };
}

CallPredicate single_factor_call(std::string name) {
  return [name = std::move(name)](const FactorServiceCall& call) {
    // Matches only single-name get_factors calls with exactly this name; a list containing it does
    // not match.
    return call.is_single_factor() && std::get<std::string>(call.factor) == name;
  };
}

CallPredicate index_daily_call() {
  return [](const FactorServiceCall& call) { return call.operation == FactorServiceCall::Operation::get_index_daily; };
}

}  // namespace velmora
