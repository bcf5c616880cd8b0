// The download workflow: a package packed inside one folder is lifted up and the folder named; a failed
// download leaves no directory or lock file it created; another writer of the store is named.

#include "velmora/backtest/store_download.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dir_snapshot.h"
#include "support/expect_error.h"
#include "support/lock_holder.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "velmora/errors.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::ZipMember;

// Serves two routes from the loopback server: the metadata JSON at BENCHMARK_DATA_PATH and the
// package bytes at /package.zip. The handlers read meta_json and `package` at request time, so
// tests change them between downloads.
class StoreDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.http().Get(BENCHMARK_DATA_PATH, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(meta_json, "application/json");
    });
    server.http().Get("/package.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/zip");
    });
    server.start();
    http = HttpClient(server.url(""), "secret");
    // Set after start because it needs the server's URL; no request arrives before SetUp returns.
    meta_json = R"({"download_url": ")" + server.url("/package.zip") + R"("})";
  }

  // Builds the archive on disk and serves its bytes.
  void set_package(const std::vector<ZipMember>& members) {
    testing::write_zip(dir / "built.zip", members);
    package = read_file(dir / "built.zip");
  }

  TempDir dir;
  fs::path store = dir / "root" / "enviroment_data";
  testing::LoopbackServer server;
  // An empty placeholder, replaced in SetUp once the server's URL is known.
  HttpClient http{""};
  std::string meta_json;
  std::string package;
};

TEST_F(StoreDownloadTest, APackageInsideOneFolderIsLiftedAndTheFolderNamed) {
  struct Case {
    const char* what;
    std::vector<ZipMember> members;
    std::optional<std::string> lifted;
    const char* at_top;  // a file the store holds at its top afterwards
  };
  // The package is lifted only when every member lies in one folder. In "flat" nothing is lifted;
  // in the third case the top-level metadata.pkl keeps pkg as a folder of the store.
  const Case cases[] = {
      {"one folder", {{"pkg/metadata.pkl", "meta"}, {"pkg/.hidden", "h"}, {"pkg/a.npy", "a"}}, "pkg", ".hidden"},
      {"flat", {{"metadata.pkl", "meta"}, {"sub/a.npy", "a"}}, std::nullopt, "sub/a.npy"},
      {"one folder beside the metadata", {{"metadata.pkl", "meta"}, {"pkg/a.npy", "a"}}, std::nullopt, "pkg/a.npy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no store.
    fs::remove_all(dir / "root");
    set_package(c.members);
    const StoreDownload fetched = download_into_store(http, store);
    EXPECT_EQ(fetched.store, store);
    EXPECT_EQ(fetched.lifted, c.lifted);
    EXPECT_EQ(read_file(store / "metadata.pkl"), "meta");
    EXPECT_TRUE(fs::exists(store / c.at_top));
    // pkg remains a directory only in the third case.
    EXPECT_EQ(fs::exists(store / "pkg"), !c.lifted && std::string(c.at_top) == "pkg/a.npy");
  }
}

TEST_F(StoreDownloadTest, AFailedDownloadLeavesNothingItCreated) {
  // A blank address is refused before any package is fetched.
  meta_json = R"({"download_url": "  "})";
  const fs::path deep = dir / "new" / "enviroment_data";
  testing::expect_error<VelmoraError>([&] { download_into_store(http, deep); },
                                      "服务端未返回有效的回测基准数据下载地址");
  // dir/new did not exist before, so the directories made for the store are removed again.
  EXPECT_FALSE(fs::exists(dir / "new"));

  meta_json = R"({"download_url": ")" + server.url("/package.zip") + R"("})";
  package = "not a zip archive";
  EXPECT_THROW(download_into_store(http, deep), VelmoraError);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(StoreDownloadTest, AnotherWriterIsNamedOrWaitedFor) {
  set_package({{"metadata.pkl", "meta"}});
  fs::create_directories(store);
  // A child process that holds the store's writer lock until released.
  testing::HoldingChild holder(store, dir / "released");
  // Taken while the child holds the lock, so its lock file is part of the baseline.
  const auto before = testing::snapshot_dir(dir / "root");  // the holder's lock file included
  try {
    download_into_store(http, store);
    ADD_FAILURE() << "the store was written while another process held it";
  } catch (const StoreLockedError& error) {
    // The refusal names the holder's process.
    EXPECT_EQ(error.pid(), holder.pid());
  }
  EXPECT_EQ(testing::snapshot_dir(dir / "root"), before);

  StoreDownloadOptions options;
  options.lock.wait = LockWait::yes;
  pid_t told = 0;
  // Called with the holder's pid while waiting; releasing the holder here is what lets the wait
  // end.
  options.lock.waiting = [&](pid_t pid) {
    told = pid;
    holder.release();
  };
  download_into_store(http, store, options);
  EXPECT_EQ(told, holder.pid());
  EXPECT_EQ(read_file(store / "metadata.pkl"), "meta");
}

}  // namespace
}  // namespace velmora::backtest

namespace velmora::backtest {
namespace {

// Over a store, the download counts the files of the old store's manifest it kept, records them for the
// store's next write, and leaves no empty temp folder beside the store.
TEST_F(StoreDownloadTest, ADownloadOverAStoreCountsTheFilesItKeptAndLeavesNoEmptyTempFolder) {
  struct Case {
    const char* what;
    const char* bug;  // the fault the case catches
    std::vector<ZipMember> members;
    std::size_t kept;
    bool user_file_in_temp;  // a file of the user's own in the temp folder, which keeps it
  };
  const Case cases[] = {
      {"two kept", "the count not handed to the result", {{"metadata.pkl", "new"}, {"fresh.npy", "f"}}, 2, false},
      {"one replaced", "a replaced file counted as kept", {{"metadata.pkl", "new"}, {"old_a.npy", "A"}}, 1, false},
      {"a user's file in temp", "a temp folder that is not empty removed", {{"metadata.pkl", "new"}}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (catches: " + c.bug + ")");
    fs::remove_all(dir / "root");
    fs::create_directories(store);
    testing::write_file(store / "metadata.pkl", "old");
    testing::write_file(store / "old_a.npy", "a");
    testing::write_file(store / "old_b.npy", "b");
    // The old manifest lists three files by path only.
    testing::write_file(store / "manifest.json", R"({"files": [{"path": "metadata.pkl"}, {"path": "old_a.npy"},
                                                               {"path": "old_b.npy"}]})");
    if (c.user_file_in_temp) {
      fs::create_directories(dir / "root" / "temp");
      testing::write_file(dir / "root" / "temp" / "notes.txt", "mine");
    }
    set_package(c.members);

    const StoreDownload fetched = download_into_store(http, store);
    // Case 1: only metadata.pkl is replaced, so old_a and old_b count, giving 2. Case 2: old_a is
    // replaced, giving 1. Case 3: like case 1, but with a user's file in the temp folder.
    EXPECT_EQ(fetched.kept_files, c.kept);
    // The record file is written only when something was kept.
    EXPECT_EQ(fs::exists(store / ".kept_files"), c.kept > 0);
    EXPECT_EQ(read_file(store / "metadata.pkl"), "new");
    if (c.user_file_in_temp) EXPECT_EQ(read_file(dir / "root" / "temp" / "notes.txt"), "mine");
    else EXPECT_FALSE(fs::exists(dir / "root" / "temp"));
  }
}

TEST_F(StoreDownloadTest, AFirstDownloadKeepsNothingAndAFailedOneOverAnEmptyTempFolderRemovesIt) {
  set_package({{"metadata.pkl", "meta"}});
  // No earlier store, so nothing counts as kept and no record is written.
  EXPECT_EQ(download_into_store(http, store).kept_files, 0u);
  EXPECT_FALSE(fs::exists(store / ".kept_files"));

  // Empty and already there before the download; the failed download below still removes it.
  fs::create_directories(dir / "root" / "temp");  // there before the download, and empty
  package = "not a zip archive";
  EXPECT_THROW(download_into_store(http, store), VelmoraError);
  EXPECT_FALSE(fs::exists(dir / "root" / "temp"));
  // The failed download leaves the first download's store in place.
  EXPECT_EQ(read_file(store / "metadata.pkl"), "meta");
}

}  // namespace
}  // namespace velmora::backtest
