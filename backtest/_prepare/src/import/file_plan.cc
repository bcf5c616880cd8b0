#include "import/file_plan.h"

#include <algorithm>
#include <string_view>

#include "import/csv_records.h"
#include "messages/import.h"
#include "velmora/errors.h"

namespace velmora::backtest::import {

namespace {

using Header = std::vector<std::string>;

constexpr const char* DEFAULT_ID_COLUMN = "order_book_id";
constexpr const char* DEFAULT_DATE_COLUMN = "date";
// Columns beyond these wide files show only instrument ids; longer listings of what was seen are cut here.
constexpr std::size_t LISTED_COLUMNS = 40;

std::optional<std::size_t> column(const Header& header, std::string_view name) {
  auto found = std::find(header.begin(), header.end(), name);
  if (found == header.end()) return std::nullopt;
  return static_cast<std::size_t>(found - header.begin());
}

// The column the options name when the file has it, else the column of the usual name.
std::optional<std::size_t> column_or_default(const Header& header, const std::string& named, const char* usual) {
  auto position = column(header, named);
  return position ? position : column(header, usual);
}

bool looks_like_id(std::string_view name) {
  const auto dot = name.find('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

bool is_quote_column(std::string_view name) { return name == "close" || name == "daily_return"; }

// The layout a header shows, or automatic when it shows none. Only the header decides: an id, a date and
// nothing but close and daily_return is an index file, whatever the options say about other files.
ImportLayout detected_layout(const Header& header, std::optional<std::size_t> id, std::optional<std::size_t> date) {
  if ((column(header, "factor") || column(header, "factor_name")) && column(header, "value"))
    return ImportLayout::long_rows;
  if (column(header, "index") && column(header, "start")) return ImportLayout::members;
  if (!id && header.size() > 1 && std::all_of(header.begin() + 1, header.end(), looks_like_id))
    return ImportLayout::wide;
  if (!date) return ImportLayout::automatic;
  bool quotes_only = id && header.size() > 2;
  for (std::size_t c = 0; c < header.size() && quotes_only; ++c)
    quotes_only = c == *id || c == *date || is_quote_column(header[c]);
  return quotes_only ? ImportLayout::index_quotes : ImportLayout::bars;
}

// Every column name of the files, once each, in the order first seen.
std::vector<std::string> columns_seen(const std::vector<FilePlan>& plans) {
  std::vector<std::string> seen;
  for (const FilePlan& plan : plans)
    for (const std::string& name : plan.header)
      if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
  return seen;
}

bool any_file_has(const std::vector<FilePlan>& plans, std::string_view name) {
  return std::any_of(plans.begin(), plans.end(), [&](const FilePlan& plan) { return column(plan.header, name); });
}

std::vector<std::string> entry_texts(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> texts;
  for (const auto& [from, to] : entries) texts.push_back(from + "=" + to);
  return texts;
}

}  // namespace

FilePlan plan_file(const std::filesystem::path& path, const ImportOptions& options) {
  FilePlan plan;
  plan.path = path;
  CsvRecords records(path);
  if (!records.next()) return plan;  // an empty file holds nothing to import
  for (std::string_view name : records.fields()) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    plan.header.emplace_back(name);
  }
  plan.id = column_or_default(plan.header, options.id_column, DEFAULT_ID_COLUMN);
  plan.date = column_or_default(plan.header, options.date_column, DEFAULT_DATE_COLUMN);
  plan.layout = options.layout;
  if (options.layout == ImportLayout::automatic) {
    plan.layout = detected_layout(plan.header, plan.id, plan.date);
    plan.detected = true;
  }
  if (plan.layout == ImportLayout::bars)
    for (std::size_t c = 0; c < plan.header.size(); ++c) {
      if (c == plan.id || c == plan.date) continue;
      // The last entry for a column stands, as it does for a long file's factor names.
      for (auto entry = options.map.rbegin(); entry != options.map.rend(); ++entry)
        if (entry->first == plan.header[c]) {
          plan.mapped.push_back(*entry);
          break;
        }
    }
  return plan;
}

std::vector<std::pair<std::string, std::string>> map_entries_without_a_column(const std::vector<FilePlan>& plans,
                                                                              const ImportOptions& options) {
  if (options.id_column != DEFAULT_ID_COLUMN && !any_file_has(plans, options.id_column))
    throw ValueError(messages::no_such_column("id", options.id_column, columns_seen(plans), LISTED_COLUMNS));
  if (options.date_column != DEFAULT_DATE_COLUMN && !any_file_has(plans, options.date_column))
    throw ValueError(messages::no_such_column("date", options.date_column, columns_seen(plans), LISTED_COLUMNS));
  std::vector<std::pair<std::string, std::string>> without;
  for (const auto& entry : options.map)
    if (!any_file_has(plans, entry.first)) without.push_back(entry);
  const bool long_file = std::any_of(plans.begin(), plans.end(),
                                     [](const FilePlan& plan) { return plan.layout == ImportLayout::long_rows; });
  if (!without.empty() && !long_file)
    throw ValueError(messages::map_names_no_column(entry_texts(without), false, columns_seen(plans), LISTED_COLUMNS));
  return without;
}

void refuse_unused_map_entries(const std::vector<std::pair<std::string, std::string>>& unused,
                               const std::vector<FilePlan>& plans) {
  if (unused.empty()) return;
  throw ValueError(messages::map_names_no_column(entry_texts(unused), true, columns_seen(plans), LISTED_COLUMNS));
}

}  // namespace velmora::backtest::import
