#include "import/frame_pivot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/cell_rule.h"
#include "import/date_text.h"
#include "import/factor_names.h"
#include "import/frame_reader.h"
#include "messages/import.h"
#include "velmora/backtest/cells.h"

namespace velmora::backtest::import {

namespace {

constexpr std::int32_t UNUSED = -1;

// A column as codes into its distinct texts: a coded column as given, any other coded here, once.
class Codes {
 public:
  explicit Codes(const FrameColumn& column) {
    if (const auto* coded = std::get_if<CodedCells>(&column.cells)) {
      codes_ = coded->code_span();
      texts_ = &coded->categories;
      return;
    }
    made_codes_.resize(column.size());
    std::unordered_map<std::string, std::int32_t> code_of;
    char buffer[CELL_TEXT_BUFFER];
    for (std::size_t row = 0; row < made_codes_.size(); ++row) {
      const std::string_view text = cell_text(column, row, buffer);
      const auto [found, fresh] = code_of.try_emplace(std::string(text), static_cast<std::int32_t>(made_texts_.size()));
      if (fresh) made_texts_.emplace_back(text);
      made_codes_[row] = found->second;
    }
    codes_ = made_codes_;
    texts_ = &made_texts_;
  }
  Codes(const Codes&) = delete;
  Codes& operator=(const Codes&) = delete;

  std::span<const std::int32_t> codes() const { return codes_; }
  const std::vector<std::string>& texts() const { return *texts_; }

 private:
  std::vector<std::int32_t> made_codes_;
  std::vector<std::string> made_texts_;
  std::span<const std::int32_t> codes_;
  const std::vector<std::string>* texts_ = nullptr;
};

// The labels the texts of a column stand for: per text its label's position in `labels` (ascending,
// distinct), UNUSED for a text no row holds.
struct LabelCodes {
  std::vector<std::int32_t> of_text;
  std::vector<std::string> labels;
  std::vector<std::string_view> used_texts;  // the texts some row holds, as written
};

// Nothing when a row's cell is empty or `label` refuses the text of one: a problem of the row checks.
template <class Label>
std::optional<LabelCodes> labelled(const Codes& column, Label label) {
  const std::vector<std::string>& texts = column.texts();
  std::vector<std::uint8_t> used(texts.size(), 0);
  for (const std::int32_t code : column.codes()) {
    if (code < 0) return std::nullopt;
    used[static_cast<std::size_t>(code)] = 1;
  }
  LabelCodes out;
  out.of_text.assign(texts.size(), UNUSED);
  std::vector<std::string> label_of_text(texts.size());
  for (std::size_t t = 0; t < texts.size(); ++t) {
    if (!used[t]) continue;
    std::optional<std::string> found = label(texts[t]);
    if (!found) return std::nullopt;
    label_of_text[t] = std::move(*found);
    out.labels.push_back(label_of_text[t]);
    out.used_texts.push_back(texts[t]);
  }
  std::sort(out.labels.begin(), out.labels.end());
  out.labels.erase(std::unique(out.labels.begin(), out.labels.end()), out.labels.end());
  for (std::size_t t = 0; t < texts.size(); ++t)
    if (used[t])
      out.of_text[t] = static_cast<std::int32_t>(
          std::lower_bound(out.labels.begin(), out.labels.end(), label_of_text[t]) - out.labels.begin());
  return out;
}

// A column of values and the factor of each of its rows: a long frame's value column with its factor
// column, or a bars frame's column of one factor.
struct ValueColumn {
  std::span<const double> values;
  std::span<const std::int32_t> factor_codes;         // empty: every row is of `factor`
  const std::vector<std::int32_t>* factor_of_code = nullptr;
  std::int32_t factor = UNUSED;

  std::int32_t factor_at(std::size_t row) const {
    return factor_codes.empty() ? factor : (*factor_of_code)[static_cast<std::size_t>(factor_codes[row])];
  }
};

// What the frame names: its value columns, the factors they give (ascending), the texts that named each
// (for the record of the options' map), and the columns a bars frame leaves out.
struct Named {
  std::vector<ValueColumn> values;
  std::vector<std::string> factors;
  std::vector<std::pair<std::string_view, std::string_view>> factor_texts;  // (column, text as written)
  std::vector<std::string> left_out;
  std::optional<LabelCodes> factor_labels;  // a long frame's factor column
  std::unique_ptr<Codes> factor_codes;
};

const FrameColumn* column_named(const Frame& frame, std::string_view name) {
  for (const FrameColumn& column : frame.columns)
    if (column.name == name) return &column;
  return nullptr;
}

bool named_long(const Frame& frame, const ImportRows& rows, Named& named) {
  const FrameColumn* values = column_named(frame, "value");
  const FrameColumn* factor = column_named(frame, "factor_name");
  if (!factor) factor = column_named(frame, "factor");
  if (!values || !factor || !holds_numbers(*values)) return false;
  named.factor_codes = std::make_unique<Codes>(*factor);
  named.factor_labels = labelled(*named.factor_codes, [&](std::string_view text) { return rows.known_factor(text); });
  if (!named.factor_labels) return false;
  named.factors = named.factor_labels->labels;
  for (std::string_view text : named.factor_labels->used_texts) named.factor_texts.emplace_back(factor->name, text);
  named.values.push_back({numbers_of(*values), named.factor_codes->codes(), &named.factor_labels->of_text});
  return true;
}

bool named_bars(const Frame& frame, const ImportOptions& options, const ImportRows& rows, const FrameColumn* id,
                const FrameColumn* day, Named& named) {
  std::vector<std::pair<const FrameColumn*, std::string>> factor_columns;
  for (const FrameColumn& column : frame.columns) {
    if (&column == id || &column == day) continue;
    const bool mapped = std::any_of(options.map.begin(), options.map.end(),
                                    [&](const auto& entry) { return entry.first == column.name; });
    if (!mapped && !is_known_factor(column.name)) {
      named.left_out.push_back(column.name);
      continue;
    }
    std::optional<std::string> factor = rows.known_factor(column.name);
    if (!factor || !holds_numbers(column)) return false;
    factor_columns.emplace_back(&column, std::move(*factor));
    named.factor_texts.emplace_back(column.name, column.name);
  }
  for (const auto& [column, factor] : factor_columns) named.factors.push_back(factor);
  std::sort(named.factors.begin(), named.factors.end());
  named.factors.erase(std::unique(named.factors.begin(), named.factors.end()), named.factors.end());
  for (const auto& [column, factor] : factor_columns) {
    const auto position = std::lower_bound(named.factors.begin(), named.factors.end(), factor) - named.factors.begin();
    named.values.push_back({numbers_of(*column), {}, nullptr, static_cast<std::int32_t>(position)});
  }
  return true;
}

// The cells of one factor: its dates by its ids, NaN where no value is stored, and what was counted.
struct FactorCells {
  std::vector<std::int32_t> row_of_date, column_of_id;  // UNUSED: no row of the factor has it
  std::size_t rows = 0, columns = 0;
  FloatCells cells;
  CountedValues counted;
  std::int32_t first_date = UNUSED, last_date = UNUSED;
  std::vector<std::uint8_t> id_stored;
};

}  // namespace

std::optional<std::map<std::string, HeldFactor>> take_as_matrices(const Frame& frame, const ImportOptions& options,
                                                                  ImportRows& rows) {
  if (frame.layout != ImportLayout::long_rows && frame.layout != ImportLayout::bars) return std::nullopt;
  const std::size_t length = frame.columns.empty() ? 0 : frame.columns[0].size();
  for (const FrameColumn& column : frame.columns)
    if (column.size() != length) return std::nullopt;
  const FrameColumn* id_column = column_named(frame, options.id_column);
  const FrameColumn* date_column = column_named(frame, options.date_column);
  if (!id_column || !date_column) return std::nullopt;
  Named named;
  if (frame.layout == ImportLayout::long_rows ? !named_long(frame, rows, named)
                                              : !named_bars(frame, options, rows, id_column, date_column, named))
    return std::nullopt;

  // Ids as the row checks take them: with an exchange suffix, each its own instrument key.
  const Codes id_codes(*id_column);
  const std::optional<LabelCodes> ids =
      labelled(id_codes, [&](std::string_view id) -> std::optional<std::string> {
        if (!ascii(id) || !rows.accepts_instrument(id)) return std::nullopt;
        return std::string(id);
      });
  if (!ids) return std::nullopt;
  for (std::size_t i = 1; i < ids->labels.size(); ++i)  // ascending ids: ids of one key are neighbours
    if (ids->labels[i - 1].substr(0, KEY_LENGTH) == ids->labels[i].substr(0, KEY_LENGTH)) return std::nullopt;
  const DateReader reader(options.date_format);
  const Codes date_codes(*date_column);
  const std::optional<LabelCodes> dates = labelled(date_codes, [&](std::string_view text) -> std::optional<std::string> {
    char day[10];
    if (!reader.read(trimmed(text), day)) return std::nullopt;
    return std::string(day, sizeof day);
  });
  if (!dates) return std::nullopt;

  const std::size_t factor_count = named.factors.size(), date_count = dates->labels.size(),
                    id_count = ids->labels.size();
  const std::span<const std::int32_t> id_of_row = id_codes.codes(), date_of_row = date_codes.codes();
  std::vector<FactorCells> factors(factor_count);
  std::vector<CellRule> rules;
  for (std::size_t f = 0; f < factor_count; ++f) {
    factors[f].row_of_date.assign(date_count, UNUSED);
    factors[f].column_of_id.assign(id_count, UNUSED);
    factors[f].id_stored.assign(id_count, 0);
    rules.push_back(rule_of(named.factors[f], options));
  }
  // The dates and ids each factor has a row of, numbered in ascending order.
  for (const ValueColumn& column : named.values)
    for (std::size_t row = 0; row < length; ++row) {
      FactorCells& factor = factors[static_cast<std::size_t>(column.factor_at(row))];
      factor.row_of_date[static_cast<std::size_t>(dates->of_text[static_cast<std::size_t>(date_of_row[row])])] = 0;
      factor.column_of_id[static_cast<std::size_t>(ids->of_text[static_cast<std::size_t>(id_of_row[row])])] = 0;
    }
  for (FactorCells& factor : factors) {
    for (std::int32_t& row : factor.row_of_date)
      if (row != UNUSED) row = static_cast<std::int32_t>(factor.rows++);
    for (std::int32_t& column : factor.column_of_id)
      if (column != UNUSED) column = static_cast<std::int32_t>(factor.columns++);
    factor.cells = allocate_float(factor.rows * factor.columns);
    std::fill_n(factor.cells.get(), factor.rows * factor.columns, NaN);
  }
  // Each value into its cell, as the row checks would store it; a problem or a repeated key gives the frame
  // back to them.
  bool problem = false;
  for (const ValueColumn& column : named.values)
    for (std::size_t row = 0; row < length; ++row) {
      const auto f = static_cast<std::size_t>(column.factor_at(row));
      FactorCells& factor = factors[f];
      const double value = column.values[row];
      const double stored = rules[f].stored(value, problem);
      if (problem) return std::nullopt;
      if (std::isnan(value)) {
        ++factor.counted.empty;
        continue;
      }
      if (std::isnan(stored)) {
        ++factor.counted.unsuspended;  // only a suspension flag of 0 is left out without a problem
        continue;
      }
      const std::int32_t date = dates->of_text[static_cast<std::size_t>(date_of_row[row])];
      const auto id = static_cast<std::size_t>(ids->of_text[static_cast<std::size_t>(id_of_row[row])]);
      const auto cell_row = static_cast<std::size_t>(factor.row_of_date[static_cast<std::size_t>(date)]);
      double& cell = factor.cells.get()[cell_row * factor.columns + static_cast<std::size_t>(factor.column_of_id[id])];
      if (!std::isnan(cell)) return std::nullopt;
      cell = stored;
      ++factor.counted.stored;
      factor.id_stored[id] = 1;
      if (factor.first_date == UNUSED || date < factor.first_date) factor.first_date = date;
      factor.last_date = std::max(factor.last_date, date);
    }

  // Nothing in the frame is a problem: its labels are taken as the row checks take them, its values counted.
  if (!named.left_out.empty()) rows.note(messages::columns_left_out(frame.name, named.left_out));
  for (const auto& [column, text] : named.factor_texts) rows.factor({frame.name, 0, column}, text);
  for (std::string_view id : ids->used_texts) rows.instrument({frame.name, 0, id_column->name}, id);
  std::map<std::string, HeldFactor> held;
  for (std::size_t f = 0; f < factor_count; ++f) {
    FactorCells& factor = factors[f];
    CountedValues& counted = factor.counted;
    if (rules[f].scale != 1)
      (rules[f].kind == FactorKind::dividend ? counted.dividends_converted : counted.splits_converted) = counted.stored;
    for (std::size_t i = 0; i < id_count; ++i)
      if (factor.id_stored[i]) counted.ids.push_back(ids->labels[i]);
    if (factor.first_date != UNUSED) {
      counted.first_date = dates->labels[static_cast<std::size_t>(factor.first_date)];
      counted.last_date = dates->labels[static_cast<std::size_t>(factor.last_date)];
    }
    rows.stored_elsewhere(named.factors[f], counted);

    HeldFactor& one = held[named.factors[f]];
    std::vector<std::string> row_labels, column_labels;
    for (std::size_t d = 0; d < date_count; ++d)
      if (factor.row_of_date[d] != UNUSED) row_labels.push_back(row_label(dates->labels[d]));
    for (std::size_t i = 0; i < id_count; ++i)
      if (factor.column_of_id[i] != UNUSED) {
        one.ids.push_back(ids->labels[i]);
        column_labels.push_back(ids->labels[i].substr(0, KEY_LENGTH));
      }
    one.matrix = WideMatrix::from_cells(std::move(factor.cells), Labels(std::move(row_labels)),
                                        Labels(std::move(column_labels)));
  }
  return held;
}

}  // namespace velmora::backtest::import
