/*
 * Compares an update's close dates and matrix columns with the labels the store's metadata held
 * before the update, and records the new ones in a StoreUpdate. The payload overload gathers the
 * row labels of "close_price" and the column labels of every WideMatrix in the payload, then
 * passes them to the label overload. Old dates come from the "index" of "close_price"; old
 * instruments come from the "columns" of every dataset.
 */
#include "update/additions.h"

#include <set>
#include <string>

namespace velmora::backtest::update {

namespace {

// The labels of a list entry of the store's metadata ("index" or "columns" of a dataset).
std::set<std::string> label_set(const Value& entry, const char* field) {
  std::set<std::string> labels;
  auto list = entry.find(field);
  // A missing or non-array field gives an empty set, so every label checked against it counts as
  // added.
  if (list == entry.end() || !list->is_array()) return labels;
  for (const auto& label : *list)
    if (label.is_string()) labels.insert(label.get<std::string>());
  return labels;
}

// The instruments of any dataset of `metadata`.
std::set<std::string> stored_instruments(const Value& metadata) {
  std::set<std::string> instruments;
  for (const auto& [key, entry] : metadata["datasets"].items()) {
    std::set<std::string> columns = label_set(entry, "columns");
    instruments.insert(columns.begin(), columns.end());
  }
  return instruments;
}

}  // namespace

void record_additions(const Value& old_metadata, const Labels& close_dates, const std::vector<const Labels*>& columns,
                      StoreUpdate& result) {
  const Value& datasets = old_metadata["datasets"];
  // A store without "close_price" has no old dates, so every close date is added.
  std::set<std::string> old_dates = datasets.contains("close_price") ? label_set(datasets["close_price"], "index")
                                                                      : std::set<std::string>();
  for (const auto& date : close_dates)
    if (!old_dates.count(date)) result.added_dates.push_back(date);
  const std::set<std::string> old_instruments = stored_instruments(old_metadata);
  // A set drops columns shared by several matrices and sorts the rest. added_instruments is then
  // replaced, not appended to, and lists each instrument once, in ascending order.
  std::set<std::string> added;
  for (const Labels* labels : columns)
    for (const auto& column : *labels)
      if (!old_instruments.count(column)) added.insert(column);
  result.added_instruments.assign(added.begin(), added.end());
}

void record_additions(const Value& old_metadata, const Payload& payload, StoreUpdate& result) {
  std::vector<const Labels*> columns;
  for (const auto& [key, entry] : payload.data)
    if (const auto* matrix = std::get_if<WideMatrix>(&entry)) columns.push_back(&matrix->column_labels());
  record_additions(old_metadata, payload.data.matrix("close_price").row_labels(), columns, result);
}

}  // namespace velmora::backtest::update
