// A loaded payload narrowed to some instruments: columns in the order asked, named by label or by id with
// its suffix, cell types kept, absent columns as no value; unknown and repeated names refused.

#include "velmora/backtest/instrument_selection.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/matrix_builders.h"
#include "velmora/errors.h"

namespace velmora::backtest {
namespace {

using velmora::testing::cells_of;
using velmora::testing::expect_error;
using velmora::testing::matrix;
using velmora::testing::same_cells;

// Builds the shared input: a 2 by 3 close, a boolean mask with only 000001 and 600000, and a
// benchmark dict holding one value for 000300.
Payload payload() {
  Payload p;
  // The grids are row-major, so the first braced row belongs to 20240102 and sets 000001 = 1,
  // 600000 = 2 and 688001 = 3.
  p.data.set_matrix("close_price", matrix({"20240102", "20240103"}, {"000001", "600000", "688001"},
                                          {{1, 2, 3}, {4, 5, 6}}));
  // A mask that lacks one instrument of the close.
  p.data.set_matrix("mask", WideMatrix::from_bool_grid({1, 0, 0, 1}, Labels({"20240102", "20240103"}),
                                                       Labels({"000001", "600000"})));
  BenchmarkDict benchmarks;
  benchmarks.set("000300", DateSeries(Labels({"20240102"}), {0.5}));
  p.data.set_benchmark_dict(benchmarks);
  return p;
}

TEST(InstrumentSelection, KeepsTheColumnsAskedForInTheirOrderWithTheirCellTypes) {
  // "000001.XSHE" matches the stored label "000001", so an id with its suffix names the same
  // column as the label does.
  const Payload few = select_instruments(payload(), {"688001", "000001.XSHE"});
  const WideMatrix& close = few.data.matrix("close_price");
  EXPECT_EQ(close.column_labels(), Labels({"688001", "000001"}));
  EXPECT_EQ(close.row_labels(), Labels({"20240102", "20240103"}));
  // The cells are taken column by column from the close: 688001 gives 3 and 6, and 000001 gives 1
  // and 4.
  EXPECT_TRUE(same_cells(cells_of(close), {{3, 1}, {6, 4}}));
  const WideMatrix& mask = few.data.matrix("mask");
  ASSERT_EQ(mask.cell_type(), CellType::boolean);
  EXPECT_EQ(mask.column_labels(), Labels({"688001", "000001"}));
  // The mask grid {1,0,0,1} reads as 0102 → (000001 true, 600000 false). 688001 is absent from the
  // mask, so it comes back as 0 on both days while the cells stay boolean.
  EXPECT_TRUE(same_cells(cells_of(mask), {{0, 1}, {0, 0}}));
  ASSERT_NE(few.data.benchmark_dict(), nullptr);
  EXPECT_EQ(few.data.benchmark_dict()->keys(), std::vector<std::string>{"000300"});
  // Selection leaves every dataset key in place, the benchmark dict included.
  EXPECT_EQ(few.data.keys(), payload().data.keys());

  // An empty selection keeps both date rows but no columns.
  const Payload none = select_instruments(payload(), {});
  EXPECT_EQ(none.data.matrix("close_price").cols(), 0u);
  EXPECT_EQ(none.data.matrix("close_price").rows(), 2u);
  EXPECT_TRUE(same_cells(cells_of(select_instruments(payload(), {"688001"}).data.matrix("mask")), {{0}, {0}}));
}

TEST(InstrumentSelection, RefusesUnknownAndRepeatedInstruments) {
  struct Refusal {
    std::vector<std::string> names;
    std::string message;
  };
  // Each refusal names the nearest stored instrument. The suggestion for "000002.XSHE" is the bare
  // label 000001, without a suffix.
  for (const Refusal& refusal : std::vector<Refusal>{
           {{"000002"}, "instrument not in store: 000002 (did you mean 000001?)"},
           {{"000001", "6880O1"}, "instrument not in store: 6880O1 (did you mean 688001?)"},
           {{"000002.XSHE"}, "instrument not in store: 000002.XSHE (did you mean 000001?)"},
       }) {
    SCOPED_TRACE(refusal.message);
    expect_error<KeyError>([&] { select_instruments(payload(), refusal.names); }, refusal.message);
  }
  // "000001" and "000001.XSHE" name the same column, so this counts as a repeat and raises
  // ValueError, not KeyError.
  expect_error<ValueError>([] { select_instruments(payload(), {"000001", "000001.XSHE"}); },
                           "instrument named twice: 000001");
  // With an empty payload there is nothing to suggest, so the message ends after the name.
  expect_error<KeyError>([] { select_instruments(Payload{}, {"000001"}); }, "instrument not in store: 000001");
}

}  // namespace
}  // namespace velmora::backtest
