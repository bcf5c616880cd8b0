// The plain value of a list of leftovers, the form Python returns.

#include <gtest/gtest.h>

#include "velmora/store_leftovers.h"

namespace velmora {
namespace {

TEST(LeftoversValueTest, OneMapPerLeftoverInOrderAndAnEmptyListForNone) {
  EXPECT_EQ(result_value(std::vector<StoreLeftover>{}).dump(), "[]");
  const std::vector<StoreLeftover> leftovers{{"/s/a.npy", "unreferenced file of the store", 12},
                                             {"/s/.pending_files", "record of an unfinished write", 0}};
  EXPECT_EQ(result_value(leftovers).dump(),
            R"([{"path":"/s/a.npy","kind":"unreferenced file of the store","bytes":12},)"
            R"({"path":"/s/.pending_files","kind":"record of an unfinished write","bytes":0}])");
}

}  // namespace
}  // namespace velmora
