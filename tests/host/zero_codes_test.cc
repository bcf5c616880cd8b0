// The factor column's codes: every row 0 and the asked number of rows, whatever columns were taken and
// dropped before, and columns that outlive their pool.

#include "sqlite/zero_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace velmora::sqlite_io {
namespace {

bool all_zero(const std::vector<std::int32_t>& codes) {
  return std::all_of(codes.begin(), codes.end(), [](std::int32_t code) { return code == 0; });
}

TEST(ZeroCodes, EveryColumnHoldsItsRowsOfZeroWhateverColumnsCameAndWentBefore) {
  ZeroCodes zeros;
  auto first = zeros.take(1000);
  ASSERT_EQ(first->size(), 1000u);
  EXPECT_TRUE(all_zero(*first));
  first.reset();

  // After a longer column was dropped, and while another is held: each keeps its own rows.
  auto shorter = zeros.take(10);
  auto while_held = zeros.take(3);
  auto longer = zeros.take(5000);
  EXPECT_EQ(shorter->size(), 10u);
  EXPECT_EQ(while_held->size(), 3u);
  EXPECT_EQ(longer->size(), 5000u);
  EXPECT_TRUE(all_zero(*shorter) && all_zero(*while_held) && all_zero(*longer));
  longer.reset();
  auto after_longer = zeros.take(7);
  EXPECT_EQ(after_longer->size(), 7u);
  EXPECT_TRUE(all_zero(*after_longer));
  EXPECT_EQ(shorter->size(), 10u) << "a column still held was handed out again";
  EXPECT_TRUE(zeros.take(0)->empty());
}

TEST(ZeroCodes, ColumnsOutliveTheirPoolAndMayBeDroppedOnAnotherThread) {
  std::shared_ptr<const std::vector<std::int32_t>> kept;
  {
    ZeroCodes zeros;
    kept = zeros.take(64);
  }
  std::thread([held = std::move(kept)]() mutable { held.reset(); }).join();
  EXPECT_FALSE(kept);
}

}  // namespace
}  // namespace velmora::sqlite_io
