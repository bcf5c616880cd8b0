// The plain value of a download's result, the form the tool's --json prints and Python returns.

#include <gtest/gtest.h>

#include "velmora/backtest/store_download.h"

namespace velmora::backtest {
namespace {

TEST(DownloadValueTest, NamesTheStoreTheLiftedFolderAndTheKeptFiles) {
  StoreDownload fetched;
  fetched.store = "/data/store";
  EXPECT_EQ(result_value(fetched).dump(), R"({"store":"/data/store","flattened":null,"kept_files":0})");
  fetched.lifted = "enviroment_data";
  fetched.kept_files = 2;
  EXPECT_EQ(result_value(fetched).dump(), R"({"store":"/data/store","flattened":"enviroment_data","kept_files":2})");
}

}  // namespace
}  // namespace velmora::backtest
