// Each derived row's reach against its kernel: the rows of a matrix derived from sources cut to the dates
// the row says it reaches are the rows of the matrix derived from the whole sources. A kernel that looks
// further back or ahead than its row says (or a row that understates its kernel's reach, which an update's
// window and the check's expected empty rows rely on) fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "derive/derivation_table.h"
#include "support/matrix_builders.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest {
namespace {

using testing::cells_of;
using testing::matrix;
using testing::same_cells;

const std::vector<std::string> DATES = {"20240102", "20240103", "20240104", "20240105", "20240108",
                                        "20240109", "20240110", "20240111", "20240112"};
const std::vector<std::string> INSTRUMENTS = {"000001", "000002", "000003", "000004"};

// Every cell distinct and every day's order of the instruments different, so that a shift or a rank shows
// in the cells; the limits are apart from the prices, the suspension flags on for one cell a day.
WideMatrix values(double base, double step) {
  std::vector<std::vector<double>> cells;
  for (std::size_t r = 0; r < DATES.size(); ++r) {
    cells.emplace_back();
    for (std::size_t c = 0; c < INSTRUMENTS.size(); ++c)
      cells.back().push_back(base + step * static_cast<double>(r) + static_cast<double>((c * 7 + r * 3) % 5));
  }
  return matrix(DATES, INSTRUMENTS, cells);
}

WideMatrix one_flag_a_day() {
  std::vector<std::vector<double>> cells(DATES.size(), std::vector<double>(INSTRUMENTS.size(), 0.0));
  for (std::size_t r = 0; r < DATES.size(); ++r) cells[r][r % INSTRUMENTS.size()] = 1.0;
  return matrix(DATES, INSTRUMENTS, cells);
}

MatrixMap whole_sources() {
  MatrixMap source;
  source.set("rq_industry_exposure_new", values(1, 0));
  source.set("limit_down", values(10, 1));
  source.set("limit_up", values(90, 1));
  source.set("Close", values(40, 1.5));
  source.set("Open", values(39, 1.25));
  source.set("tick_vwap_price_935_1005", values(41, 1.5));
  source.set("tick_vwap_price_925_1000", values(42, 1.5));
  source.set("split_coefficient_to", values(10, 0.5));
  source.set("rq_get_dividend", values(2, 0.25));
  source.set("rq_is_suspended", one_flag_a_day());
  return source;
}

// Every source cut to the dates first..last (positions in DATES).
MatrixMap cut_sources(const MatrixMap& whole, std::size_t first, std::size_t last) {
  MatrixMap cut;
  for (const auto& [name, source] : whole) cut.set(name, source.slice_rows(first, last + 1));
  return cut;
}

WideMatrix rows_between(const WideMatrix& derived, std::size_t first, std::size_t last) {
  return derived.filter_rows([&](const std::string& date) { return date >= DATES[first] && date <= DATES[last]; });
}

TEST(DerivationReach, RowsDerivedFromSourcesCutAtTheReachAreTheRowsOfTheWholeDerivation) {
  const MatrixMap whole = whole_sources();
  const std::size_t last_date = DATES.size() - 1;
  for (const derive::BaseMatrixRow& row : derive::DERIVATION_TABLE) {
    if (row.kept_as_read) continue;
    const WideMatrix full = row.kernel(row, whole);
    // Every window of one to three dates, the sources cut at its reach (or at the range's ends).
    for (std::size_t first = 0; first <= last_date; ++first) {
      for (std::size_t last = first; last <= std::min(first + 2, last_date); ++last) {
        const std::size_t cut_first = first - std::min(first, row.reach.back);
        const std::size_t cut_last = std::min(last + row.reach.ahead, last_date);
        const WideMatrix windowed = row.kernel(row, cut_sources(whole, cut_first, cut_last));
        const WideMatrix expected = rows_between(full, first, last);
        const WideMatrix got = rows_between(windowed, first, last);
        EXPECT_EQ(got.row_labels().names(), expected.row_labels().names()) << row.key << " " << DATES[first];
        EXPECT_TRUE(same_cells(cells_of(got), cells_of(expected)))
            << row.key << " from " << DATES[first] << " to " << DATES[last];
      }
    }
  }
}

// The rows a reach leaves without a value: the first `back` and the last `ahead` rows hold none, the row
// after them (before them) does; the check expects exactly those empty.
TEST(DerivationReach, TheRowsOutsideTheReachHoldNoValueAndTheNextOnesDo) {
  const MatrixMap whole = whole_sources();
  auto row_has_value = [](const WideMatrix& m, std::size_t r) {
    for (std::size_t c = 0; c < m.cols(); ++c)
      if (!std::isnan(m.value(r, c))) return true;
    return false;
  };
  for (const derive::BaseMatrixRow& row : derive::DERIVATION_TABLE) {
    if (row.kept_as_read || row.sparse) continue;
    const WideMatrix full = row.kernel(row, whole);
    ASSERT_EQ(full.rows(), DATES.size()) << row.key;
    for (std::size_t r = 0; r < full.rows(); ++r) {
      const bool outside = r < row.reach.back || r + row.reach.ahead >= full.rows();
      EXPECT_EQ(row_has_value(full, r), !outside) << row.key << " " << DATES[r];
    }
  }
}

}  // namespace
}  // namespace velmora::backtest
