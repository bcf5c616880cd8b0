// The derivation table against the derivation itself: a source factor changes exactly the base matrices
// whose row names it, so a stale row (a source missing or one too many) fails here, and every list drawn
// from the table (the vocabulary's dtypes, the order of the result) follows it.

#include <gtest/gtest.h>

#include <functional>

#include "derive/derivation_table.h"
#include "support/matrix_builders.h"
#include "velmora/backtest/builder.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest {
namespace {

using testing::matrix;

const std::vector<std::string> DATES = {"20240102", "20240103", "20240104", "20240105"};
const std::vector<std::string> INSTRUMENTS = {"000001", "000002", "000003"};
constexpr std::size_t CHANGED_COLUMN = 1;

// Every cell distinct, so that a rank sees an order and no price sits at its limit.
WideMatrix values(double base) {
  std::vector<std::vector<double>> cells;
  for (std::size_t r = 0; r < DATES.size(); ++r) {
    cells.emplace_back();
    for (std::size_t c = 0; c < INSTRUMENTS.size(); ++c) cells.back().push_back(base + 10.0 * r + 3.0 * c + r * c);
  }
  return matrix(DATES, INSTRUMENTS, cells);
}

// Trading as usual everywhere: every permission holds its default, so a flag, a limit or a missing price
// turns it over.
MatrixMap sources() {
  MatrixMap source;
  source.set("rq_industry_exposure_new", values(1));
  source.set("limit_down", values(50) * 0.5);
  source.set("limit_up", values(50) * 2.0);
  source.set("Close", values(40));
  source.set("Open", values(30));
  source.set("tick_vwap_price_935_1005", values(50));
  source.set("tick_vwap_price_925_1000", values(60));
  source.set("split_coefficient_to", values(2));
  source.set("rq_get_dividend", values(3));
  source.set("rq_is_suspended", values(0) * 0.0);
  return source;
}

// `matrix` with the cells of the changed column replaced by `cell(row, old value)`.
WideMatrix with_column(const WideMatrix& matrix_in, const std::function<double(std::size_t, double)>& cell) {
  std::vector<std::vector<double>> cells;
  const double* in = matrix_in.float_cells();
  for (std::size_t r = 0; r < matrix_in.rows(); ++r) {
    cells.emplace_back(in + r * matrix_in.cols(), in + (r + 1) * matrix_in.cols());
    cells.back()[CHANGED_COLUMN] = cell(r, cells.back()[CHANGED_COLUMN]);
  }
  return matrix(DATES, INSTRUMENTS, cells);
}

WideMatrix changed_column(const MatrixMap& source, const std::string& factor) {
  const WideMatrix& old = source.at(factor);
  auto price_of = [&](const char* name) {
    const WideMatrix& price = source.at(name);
    return [&price](std::size_t r, double) { return price.float_cells()[r * price.cols() + CHANGED_COLUMN]; };
  };
  // A limit equal to its price, a suspension flag, a missing price or close, a shifted value.
  if (factor == "limit_up") return with_column(old, price_of("tick_vwap_price_935_1005"));
  if (factor == "limit_down") return with_column(old, price_of("tick_vwap_price_925_1000"));
  if (factor == "rq_is_suspended") return with_column(old, [](std::size_t, double) { return 1.0; });
  if (factor == "Close" || factor == "Open" || factor == "tick_vwap_price_935_1005" ||
      factor == "tick_vwap_price_925_1000")
    return with_column(old, [](std::size_t, double) { return NaN; });
  return with_column(old, [](std::size_t, double value) { return value + 1.0; });
}

TEST(DerivationTable, ASourceColumnChangesExactlyTheMatricesThatReadIt) {
  const MatrixMap source = sources();
  const MatrixMap before = GroupPreparedDataBuilder::_build_from_matrices(source);
  for (const auto& factor : BUILD_INPUT_NAMES) {
    MatrixMap changed = source;
    changed.set(factor, changed_column(source, factor));
    const MatrixMap after = GroupPreparedDataBuilder::_build_from_matrices(changed);
    for (const auto& row : derive::DERIVATION_TABLE) {
      const std::string key(row.key);
      EXPECT_EQ(!identical(before.at(key), after.at(key)), row.reads_source(factor))
          << factor << " and " << key;
    }
  }
}

TEST(DerivationTable, EverySourceItNamesIsABuildInput) {
  for (const auto& row : derive::DERIVATION_TABLE) {
    ASSERT_FALSE(row.sources().empty()) << row.key;
    for (const auto& name : row.sources())
      EXPECT_NE(std::find(BUILD_INPUT_NAMES.begin(), BUILD_INPUT_NAMES.end(), name), BUILD_INPUT_NAMES.end())
          << row.key << " reads " << name;
  }
}

TEST(DerivationTable, KeptMatricesAreTheirSourceAndTheResultFollowsTheTable) {
  const MatrixMap source = sources();
  const MatrixMap derived = GroupPreparedDataBuilder::_build_from_matrices(source);
  std::vector<std::string> keys;
  for (const auto& row : derive::DERIVATION_TABLE) {
    const std::string key(row.key);
    keys.push_back(key);
    EXPECT_EQ(BASE_MATRIX_DTYPE.at(key), row.dtype) << key;
    EXPECT_EQ(derived.at(key).cell_type() == CellType::boolean, row.dtype == BOOL_STORAGE_DTYPE) << key;
    // Either kept as read or derived by its kernel. Checked here rather than at compile time: a kernel's
    // address is no constant expression in a sanitized position-independent build.
    EXPECT_NE(row.kept_as_read, row.kernel != nullptr) << key;
    if (row.kept_as_read) {
      ASSERT_EQ(row.sources().size(), 1u) << key;
      EXPECT_TRUE(identical(derived.at(key), source.at(std::string(row.reads[0])))) << key;
    }
  }
  EXPECT_EQ(derived.keys(), keys);
  EXPECT_EQ(BASE_MATRIX_DTYPE.keys(), keys);
}

}  // namespace
}  // namespace velmora::backtest
