// A dataset's row as store_info and the tool's load show it: a mask is filled by its true cells, a float64
// dataset by its cells with a value; an empty dataset or series is filled by nothing and has no dates.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/backtest/store_info.h"

namespace velmora::testing {
namespace {

using backtest::DatasetInfo;
using backtest::DateSeries;
using backtest::WideMatrix;

// Marks a float cell without a value; such a cell does not count as filled.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct Expected {
  const char* dtype;
  std::size_t rows, cols;
  double filled;
  const char* first_date;
  const char* last_date;
};

void expect_row(const DatasetInfo& info, const Expected& expected) {
  EXPECT_EQ(info.dtype, expected.dtype);
  EXPECT_EQ(info.rows, expected.rows);
  EXPECT_EQ(info.cols, expected.cols);
  // Filled is a fraction such as 3/8, so it is compared within floating tolerance.
  EXPECT_DOUBLE_EQ(info.filled, expected.filled);
  EXPECT_EQ(info.first_date, expected.first_date);
  EXPECT_EQ(info.last_date, expected.last_date);
}

TEST(DatasetInfo, AMaskIsFilledByItsTrueCellsAFloatDatasetByItsValues) {
  const backtest::Labels days{"20240102", "20240103"}, shares{"A", "B", "C", "D"};
  // Grids are row-major over 2 days by 4 shares: the first mask has 3 true cells of 8, filled 3/8;
  // the float grid has 4 non-NaN cells of 8, 0.0 among them, filled 0.5; the empty and column-less
  // matrices expect 0.0 filled, and the empty one has no dates.
  const struct {
    const char* name;
    WideMatrix matrix;
    Expected expected;
  } cases[] = {
      {"mask with false cells", WideMatrix::from_bool_grid({1, 0, 0, 1, 1, 0, 0, 0}, days, shares),
       {"bool", 2, 4, 3.0 / 8.0, "20240102", "20240103"}},
      {"mask of false cells only", WideMatrix::from_bool_grid(std::vector<std::uint8_t>(8, 0), days, shares),
       {"bool", 2, 4, 0.0, "20240102", "20240103"}},
      {"values with gaps, zero a value", WideMatrix::from_grid({0.0, NaN, 1.5, NaN, NaN, NaN, 2.0, -1.0}, days, shares),
       {"float64", 2, 4, 4.0 / 8.0, "20240102", "20240103"}},
      {"one cell", WideMatrix::from_grid({7.0}, {"20240105"}, {"A"}), {"float64", 1, 1, 1.0, "20240105", "20240105"}},
      {"empty", WideMatrix(), {"float64", 0, 0, 0.0, "", ""}},
      {"rows without columns", WideMatrix::from_bool_grid({}, days, backtest::Labels()), {"bool", 2, 0, 0.0, "20240102", "20240103"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is passed through unchanged into the row.
    const DatasetInfo info = backtest::dataset_info("key", c.matrix);
    EXPECT_EQ(info.key, "key");
    expect_row(info, c.expected);
  }
}

TEST(DatasetInfo, ASeriesIsOneFloatColumnFilledByItsValues) {
  // Three dates with one NaN: two of three cells are filled, the 0.0 counting as a value.
  expect_row(backtest::dataset_info("benchmark_dict/000300", DateSeries({"20240102", "20240103", "20240104"},
                                                                        {0.01, NaN, 0.0})),
             {"float64", 3, 1, 2.0 / 3.0, "20240102", "20240104"});
  // An empty series still reports one column, with no rows, 0.0 filled and empty dates.
  expect_row(backtest::dataset_info("benchmark_dict/000300", DateSeries()), {"float64", 0, 1, 0.0, "", ""});
}

}  // namespace
}  // namespace velmora::testing
