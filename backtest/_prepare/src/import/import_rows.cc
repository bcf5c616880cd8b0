/*
 * Runs each imported cell through its checks and into the FactorDatabase, reporting problems with
 * their place and keeping the ImportReport's counts and notes. A reader calls start_file for each
 * file, and for each row calls factor, instrument or index_code, date and value, or index_quote or
 * member_interval. Frame roads test names and ids through known_factor and accepts_instrument,
 * which record nothing, and then hand their counts to stored_elsewhere. The caches of factor
 * names, instrument verdicts and claimed keys last for the whole run. finish comes last: it
 * settles the database, writes the held membership intervals and adds the notes.
 */
#include "import/import_rows.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "messages/import.h"

namespace velmora::backtest::import {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A finite decimal number, with an optional sign.
bool parses(std::string_view digits, double& out) {
  // from_chars takes no leading '+', so it is stepped over: "+1.5" reads as 1.5.
  const char* first = digits.data() + (!digits.empty() && digits.front() == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(first, digits.data() + digits.size(), out);
  // The whole text must be read and the result finite: "1.5x" fails, and so do "inf" and "nan",
  // which from_chars would accept.
  return error == std::errc() && end == digits.data() + digits.size() && std::isfinite(out);
}

// Such a cell is counted as empty and is never a problem.
bool no_value(std::string_view text) { return text.empty() || equal_ignoring_case(text, "nan"); }

}  // namespace

ImportRows::ImportRows(FactorDatabase& database, const ImportOptions& options, ImportReport& report)
    : database_(database),
      options_(options),
      report_(report),
      dates_(options.date_format),
      map_entry_file_(options.map.size(), 0) {}

void ImportRows::problem(const Place& at, std::string_view value, std::string text) {
  ++report_.problem_count;
  // Every problem is counted, but only the first MAX_LISTED_PROBLEMS are kept with their text.
  if (report_.problems.size() < MAX_LISTED_PROBLEMS)
    report_.problems.push_back({at.file, at.line, std::string(at.column), std::string(value), std::move(text)});
}

const std::string* ImportRows::factor(const Place& at, std::string_view name) {
  // The cache is keyed by the name exactly as written, so each spelling is looked up and reported
  // once. The later rows of an unknown name get nullptr without another problem.
  auto found = factors_.find(lookup_.assign(name));
  if (found == factors_.end()) {
    FactorName named{std::string(trimmed(name))};
    // The loop has no break, so when several entries map the same name the last one wins, as in
    // known_factor.
    for (std::size_t entry = 0; entry < options_.map.size(); ++entry)
      if (options_.map[entry].first == trimmed(name)) {
        named.factor = options_.map[entry].second;
        named.map_entry = entry;
      }
    if (!is_known_factor(named.factor)) {
      problem(at, name, messages::unknown_factor(closest_factor(named.factor)));
      named.factor.clear();
    }
    found = factors_.emplace(std::string(name), std::move(named)).first;
  }
  FactorName& named = found->second;
  // The entry is stamped even on a cache hit, so map_entries_taken sees every entry the current
  // file used.
  if (named.map_entry != NONE) map_entry_file_[named.map_entry] = file_number_;
  // The pointer is to the cached name, which lets value() notice an unchanged factor by its
  // address.
  return named.factor.empty() ? nullptr : &named.factor;
}

// Maps and checks a name as factor() does, but caches, counts and reports nothing, so a frame road
// can test a name before it takes a frame.
std::optional<std::string> ImportRows::known_factor(std::string_view name) const {
  std::string factor(trimmed(name));
  for (const auto& [from, to] : options_.map)
    if (from == trimmed(name)) factor = to;
  if (!is_known_factor(factor)) return std::nullopt;
  return factor;
}

bool ImportRows::accepts_instrument(std::string_view id) const {
  // An id already judged keeps its verdict. Otherwise the rules of instrument() apply without
  // claiming a key: 000001.XSHG is refused once 000001.XSHE holds 000001.
  if (auto found = instruments_.find(std::string(id)); found != instruments_.end()) return found->second;
  const auto dot = id.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == id.size()) return false;
  return !keys_.contains(std::string(id.substr(0, std::min<std::size_t>(6, id.size()))));
}

bool ImportRows::instrument(const Place& at, std::string_view id) {
  // When consecutive rows repeat an id, the map lookup is skipped.
  if (instrument_seen_ && id == last_instrument_) return last_usable_;
  instrument_seen_ = true;
  last_instrument_.assign(id);
  auto found = instruments_.find(last_instrument_);
  if (found != instruments_.end()) return last_usable_ = found->second;
  bool usable = true;
  const auto dot = id.find('.');
  // The dot needs text on both sides, so "000001." and ".XSHE" both fail.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == id.size()) {
    problem(at, id, messages::NO_EXCHANGE_SUFFIX);
    usable = false;
  } else {
    const std::string key(id.substr(0, std::min<std::size_t>(6, id.size())));
    // The first id of a key claims it. A later id with the same six leading characters is refused
    // and reported, while the first stays usable.
    auto [first, fresh] = keys_.emplace(key, std::string(id));
    if (!fresh) {
      problem(at, id, messages::shared_key(key, first->second));
      usable = false;
    }
  }
  // The verdict is cached, so an id's problem is reported once and all of its rows share one
  // verdict.
  instruments_.emplace(std::string(id), usable);
  return last_usable_ = usable;
}

bool ImportRows::index_code(const Place& at, std::string_view code) {
  const auto dot = code.find('.');
  if (dot != std::string_view::npos && dot != 0 && dot + 1 != code.size()) return true;
  // Each bad code is reported once, and index codes claim no instrument key.
  if (bad_index_codes_.emplace(code).second) problem(at, code, messages::NO_EXCHANGE_SUFFIX);
  return false;
}

bool ImportRows::date(const Place& at, std::string_view text, char* out) {
  if (dates_.read(trimmed(text), out)) return true;
  problem(at, text, messages::NOT_A_DATE);
  return false;
}

bool ImportRows::number(const Place& at, std::string_view text, double& out) {
  if (parses(trimmed(text), out)) return true;
  problem(at, text, messages::NOT_A_NUMBER);
  return false;
}

void ImportRows::value(const Place& at, const std::string& factor, std::string_view id, std::string_view date,
                       std::string_view text) {
  const std::string_view cell = trimmed(text);
  if (no_value(cell)) {
    ++empty_cells_;
    return;
  }
  double value = 0;
  if (&factor != kind_of_) {  // the kind of the previous cell's factor, found again only on a change
    kind_of_ = &factor;
    kind_ = factor_kind(factor);
  }
  switch (kind_) {
    case FactorKind::suspension:
      // 1 or true, 0 or false, in any spelling of the number ("1.0").
      if (equal_ignoring_case(cell, "true"))
        value = 1;
      else if (!equal_ignoring_case(cell, "false") && !(parses(cell, value) && (value == 0 || value == 1))) {
        problem(at, text, messages::NOT_A_FLAG);
        return;
      }
      // A flag of 0 is counted and dropped rather than stored, so only suspended days hold a
      // value.
      if (value == 0) {
        ++unsuspended_left_out_;
        return;
      }
      break;
    case FactorKind::industry:
      // The cell cannot be empty here because no_value caught that, so front() exists. Text that
      // starts with neither a digit nor a sign is a code for the database to number, and each new
      // code goes into a note.
      if (!std::isdigit(static_cast<unsigned char>(cell.front())) && cell.front() != '-' && cell.front() != '+') {
        bool added = false;
        value = database_.industry_number(cell, added);
        if (added) new_industry_codes_.push_back(messages::industry_code(cell, static_cast<long>(value)));
      } else if (!number(at, text, value)) {
        return;
      }
      break;
    case FactorKind::price:
      if (!number(at, text, value)) return;
      if (value <= 0) {
        problem(at, text, messages::PRICE_NOT_POSITIVE);
        return;
      }
      break;
    case FactorKind::dividend:
    case FactorKind::split:
    case FactorKind::other:
      if (!number(at, text, value)) return;
      // When the options ask for it, dividends and splits are multiplied by 10 and counted for the
      // notes: a dividend of 0.35 is stored as 3.5.
      if (kind_ == FactorKind::dividend && options_.dividend_per_share) {
        value *= 10;
        ++converted_dividends_;
      }
      if (kind_ == FactorKind::split && options_.split_as_ratio) {
        value *= 10;
        ++converted_splits_;
      }
      break;
  }
  double earlier = 0;
  // On a conflict, `earlier` receives the stored value for the problem text.
  const PutOutcome outcome = database_.put_factor(factor, id, date, value, earlier);
  written(factor, id, date, outcome, at, text, earlier);
}

bool ImportRows::counted(PutOutcome outcome) {
  switch (outcome) {
    case PutOutcome::conflict:
      // The caller reports the problem, and nothing is counted.
      return false;
    case PutOutcome::repeated:
      ++report_.repeated_rows;
      return false;
    case PutOutcome::replaced:
      ++report_.replaced_rows;
      return true;
    case PutOutcome::added:
      ++report_.new_rows;
      return true;
    case PutOutcome::matched_later:  // counted by finish()
      return true;
  }
  return false;
}

void ImportRows::written(const std::string& factor, std::string_view id, std::string_view date, PutOutcome outcome,
                         const Place& at, std::string_view text, double earlier) {
  if (outcome == PutOutcome::conflict) problem(at, text, messages::conflict(earlier));
  if (!counted(outcome)) return;
  ++report_.factor_rows[factor];
  // Checking against the previous id spares a set insertion for consecutive rows of one id, while
  // `instruments` counts distinct ids.
  if (written_ids_.empty() || id != last_written_id_) {
    last_written_id_.assign(id);
    if (written_ids_.insert(last_written_id_).second) report_.instruments = written_ids_.size();
  }
  // Dates compare as text, which orders the fixed-width stored dates by time.
  if (report_.first_date.empty() || date < report_.first_date) report_.first_date = date;
  if (date > report_.last_date) report_.last_date = date;
}

// Values from a frame road count only as new rows. Their left-out and converted counts are added
// even when nothing was stored.
void ImportRows::stored_elsewhere(const std::string& factor, const CountedValues& values) {
  empty_cells_ += values.empty;
  unsuspended_left_out_ += values.unsuspended;
  converted_dividends_ += values.dividends_converted;
  converted_splits_ += values.splits_converted;
  if (values.stored == 0) return;
  report_.new_rows += values.stored;
  report_.factor_rows[factor] += values.stored;
  // These ids share the set of the row-written ids, so an instrument written both ways counts
  // once.
  for (std::string_view id : values.ids) written_ids_.emplace(id);
  report_.instruments = written_ids_.size();
  if (report_.first_date.empty() || values.first_date < report_.first_date) report_.first_date = values.first_date;
  if (values.last_date > report_.last_date) report_.last_date = values.last_date;
}

void ImportRows::index_quote(const Place& at, std::string_view id, std::string_view date,
                             const std::optional<double>& close, const std::optional<double>& daily_return) {
  const PutOutcome outcome = database_.put_index(id, date, close, daily_return);
  // A conflict is reported against the index id.
  if (outcome == PutOutcome::conflict) problem(at, id, messages::INDEX_CONFLICT);
  if (counted(outcome)) ++report_.index_rows;
}

void ImportRows::member_interval(const Place& at, std::string_view id, const std::string& factor, std::string start,
                                 std::string end) {
  // Intervals are held here until finish(), which writes them once the database has settled.
  intervals_.push_back({at.file, at.line, std::string(id), factor, std::move(start), std::move(end)});
}

void ImportRows::start_file() { ++file_number_; }

std::vector<std::size_t> ImportRows::map_entries_taken() const {
  std::vector<std::size_t> taken;
  for (std::size_t entry = 0; entry < map_entry_file_.size(); ++entry)
    if (map_entry_file_[entry] == file_number_) taken.push_back(entry);
  return taken;
}

void ImportRows::finish() {
  // Settling counts the rows whose put answered matched_later.
  const FactorDatabase::Settled settled = database_.settle();
  report_.new_rows += settled.added;
  report_.replaced_rows += settled.replaced;
  // Stored as intervals: the factor service expands them over the trading days it holds when it is read,
  // so an open interval covers the days imported later.
  for (const Interval& interval : intervals_) {
    const Place at{interval.file, interval.line, "start"};
    const PutOutcome outcome = database_.put_interval(interval.factor, interval.id, interval.start, interval.end);
    if (outcome == PutOutcome::conflict) {
      problem({interval.file, interval.line, "end"}, interval.end, messages::INTERVAL_CONFLICT);
      continue;
    }
    // An interval counts as one row of its factor at its start date, with the value 1.
    written(interval.factor, interval.id, interval.start, outcome, at, "1", 1.0);
  }
  // Daily returns are filled only when this run imported index rows.
  const std::size_t filled = report_.index_rows ? database_.fill_daily_returns() : 0;
  if (empty_cells_) report_.notes.push_back(messages::empty_cells(empty_cells_));
  if (unsuspended_left_out_) report_.notes.push_back(messages::unsuspended(unsuspended_left_out_));
  if (converted_dividends_) report_.notes.push_back(messages::dividends_converted(converted_dividends_));
  if (converted_splits_) report_.notes.push_back(messages::splits_converted(converted_splits_));
  if (!new_industry_codes_.empty()) report_.notes.push_back(messages::industry_codes(new_industry_codes_));
  if (filled) report_.notes.push_back(messages::daily_returns_filled(filled));
}

}  // namespace velmora::backtest::import
