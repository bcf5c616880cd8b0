/*
 * Tests download_benchmark_package against a loopback HTTP server. The fixture answers
 * BENCHMARK_DATA_PATH with a JSON body that names a package address, and answers that address with
 * a zip built in the test's temporary directory. Each test changes meta_json, the two statuses or
 * the package bytes before downloading into a store under root. The tests check the extracted
 * files, the bearer header, and the temporary archive in the temp folder beside the store: its
 * name, its permissions, and its deletion on success and on failure. They also check stale-archive
 * clean-up, symlinked, relative and home-relative store paths, and the rejection of bad answers or
 * damaged packages without changing the store.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "download/package_files.h"
#include "support/dir_snapshot.h"
#include "support/expect_error.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "velmora/backtest/depot.h"
#include "velmora/errors.h"
#include "velmora/http_client.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::ZipMember;

// Expected message texts, matched by expect_error against the errors the download raises.
const std::string NO_URL = "服务端未返回有效的回测基准数据下载地址";
const std::string UNSUPPORTED = "不支持的回测基准数据包格式: ";

// Sorted, so that comparisons do not depend on the order in which the directory iterator yields
// entries.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
 public:
  // Remembers a previous value only when the variable was set. An empty old_ makes the destructor
  // unset the variable instead of leaving it with the test's value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  // The old directory is saved before the change, so the destructor can go back to it even if the
  // test fails.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

class DownloadPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The metadata handler records the Authorization header so that a test can check the token the
    // client sent.
    server.http().Get(BENCHMARK_DATA_PATH, [this](const httplib::Request& req, httplib::Response& res) {
      authorization = req.get_header_value("Authorization");
      res.status = meta_status;
      res.set_content(meta_json, "application/json");
    });
    server.http().Get("/package.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.status = package_status;
      res.set_content(package, "application/zip");
    });
    server.start();
    http = HttpClient(server.url(""), "secret");
    // The default package has two members, metadata.pkl and a 5000-byte data/close.bin; tests that
    // need other contents call set_package again.
    set_package({{"metadata.pkl", "meta"}, {"data/close.bin", std::string(5000, 'c'), true}});
    // The address is padded with a space on both sides, so every successful download in this file
    // also shows that the address is trimmed.
    meta_json = R"({"download_url": " )" + server.url("/package.zip") + R"( ", "content_type": "application/zip"})";
  }

  // Writes the zip to disk through the shared helper, then serves its bytes, so the tests can edit
  // the served copy byte by byte.
  void set_package(const std::vector<ZipMember>& members) {
    testing::write_zip(dir / "built.zip", members);
    package = read_file(dir / "built.zip");
  }

  fs::path download() { return download_benchmark_package(http, store); }

  TempDir dir;
  // temp sits beside the store under the same parent, which is why two stores under root share it.
  fs::path store = dir / "root" / "enviroment_data";
  fs::path temp = dir / "root" / "temp";
  testing::LoopbackServer server;
  // A placeholder client; SetUp replaces it once the server has a port.
  HttpClient http{""};  // aimed at the server once it has a port
  std::string meta_json;
  int meta_status = 200;
  std::string package;
  int package_status = 200;
  std::string authorization;
};

TEST_F(DownloadPackageTest, DownloadsExtractsAndDeletesItsTemporaryFile) {
  std::vector<std::string> temp_files_seen;
  const fs::path result =
      download_benchmark_package(http, store, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        EXPECT_EQ(received, package.size());
        EXPECT_EQ(total, std::optional<std::uint64_t>(package.size()));
        for (const auto& entry : fs::directory_iterator(temp)) {
          temp_files_seen.push_back(entry.path().filename().string());
          // While it is being received, the archive is readable and writable by its owner only:
          // mode 0600 once masked with perms::all.
          EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
      });
  EXPECT_EQ(result, store);
  EXPECT_EQ(authorization, "Bearer secret");
  EXPECT_EQ(read_file(store / "metadata.pkl"), "meta");
  EXPECT_EQ(read_file(store / "data/close.bin"), std::string(5000, 'c'));
  ASSERT_EQ(temp_files_seen.size(), 1u);
  // The name is "download_" (9 characters), something, then ".pkg" (4 characters). Requiring more
  // than 13 characters means the middle part is not empty.
  EXPECT_TRUE(temp_files_seen[0].starts_with("download_") && temp_files_seen[0].ends_with(".pkg") &&
              temp_files_seen[0].size() > 13)
      << temp_files_seen[0];
  EXPECT_FALSE(fs::exists(temp)) << "an empty temp folder is removed";
}

TEST_F(DownloadPackageTest, DeletesStaleArchivesOfKilledRunsFirst) {
  fs::create_directories(temp);
  // Only names that begin with "download_" and end in ".pkg" count as stale, and the match is
  // case-sensitive. "download_.pkg", with an empty middle, is still deleted, while
  // "Download_x1.pkg", "download_x1.zip" and "other.pkg" are kept.
  for (const char* name : {"download_x1.pkg", "download_.pkg", "other.pkg", "download_x1.zip", "Download_x1.pkg"}) {
    write_file(temp / name, "left behind");
  }
  download();
  EXPECT_EQ(names_in(temp), (std::vector<std::string>{"Download_x1.pkg", "download_x1.zip", "other.pkg"}));
}

TEST_F(DownloadPackageTest, ArchiveOfADownloadStillRunningIsNotStale) {
  fs::create_directories(temp);
  write_file(temp / "download_running.pkg", "being written");
  // Holding an exclusive flock on the file makes it look like the archive of a download that is
  // still running.
  const int fd = ::open((temp / "download_running.pkg").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  download();
  // The locked archive survives the clean-up, and the download's own archive is gone again
  // afterwards.
  EXPECT_EQ(names_in(temp), std::vector<std::string>{"download_running.pkg"});
  ::close(fd);
  // Once the lock is released by close, the same file is stale: the next download deletes it and
  // then removes the emptied folder.
  download();
  EXPECT_FALSE(fs::exists(temp)) << "an empty temp folder is removed";
}

// Two stores under one parent share the temporary folder: a download that starts while another is still
// receiving must leave the other's archive alone in its clean-up.
TEST_F(DownloadPackageTest, DownloadOfAnotherStoreWhileOneIsReceivingLeavesItsArchiveAlone) {
  const fs::path other = dir / "root" / "other_store";
  bool started = false;
  // The second download runs inside the first one's progress callback, while the first one's
  // archive is still in the shared temp folder.
  download_benchmark_package(http, store, [&](std::uint64_t, std::optional<std::uint64_t>) {
    // The callback may be called again; only its first call starts the nested download.
    if (started) return;
    started = true;
    ASSERT_EQ(names_in(temp).size(), 1u) << "this download's archive is in the shared folder";
    download_benchmark_package(http, other);
  });
  ASSERT_TRUE(started);
  EXPECT_EQ(read_file(store / "data/close.bin"), std::string(5000, 'c'));
  EXPECT_EQ(read_file(other / "data/close.bin"), std::string(5000, 'c'));
  EXPECT_FALSE(fs::exists(temp)) << "an empty temp folder is removed";
}

// A store path that is a symbolic link to a directory elsewhere: the package lands in the target, and the
// link stays a link (nothing is staged beside it).
TEST_F(DownloadPackageTest, StorePathThatIsALinkFillsItsTargetAndStaysALink) {
  const fs::path target = dir / "elsewhere" / "real_store";
  fs::create_directories(target);
  write_file(target / "mine.txt", "kept");
  fs::create_directories(store.parent_path());
  fs::create_symlink(target, store);
  EXPECT_EQ(download(), store);
  EXPECT_TRUE(fs::is_symlink(store));
  EXPECT_EQ(fs::read_symlink(store), target);
  EXPECT_EQ(read_file(target / "metadata.pkl"), "meta");
  EXPECT_EQ(read_file(target / "mine.txt"), "kept");
  // Nothing is staged next to the link's target or next to the link itself.
  EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{"real_store"});
  EXPECT_EQ(names_in(dir / "root"), (std::vector<std::string>{"enviroment_data"}));
}

TEST_F(DownloadPackageTest, DamagedPackageOverAGoodStoreLeavesItByteForByte) {
  download();
  fs::create_directories(store / "mine");
  write_file(store / "mine" / "notes.txt", "kept");
  // The snapshot is taken after the first download and a user file have been added, so the
  // comparison covers both.
  const auto before = testing::snapshot_dir(store);
  set_package({{"metadata.pkl", "replacement"}, {"data/close.bin", std::string(6000, 'n'), true},
               {"data/last.bin", "LAST-MEMBER-PAYLOAD"}});
  // The member's text can be found in the archive bytes only when its data is stored as is; the
  // assertion stops the test when it is not.
  const auto at = package.find("LAST-MEMBER-PAYLOAD");
  ASSERT_NE(at, std::string::npos);
  package[at] = 'l';
  expect_error<VelmoraError>([&] { download(); }, "回测基准数据包损坏,无法解压");
  EXPECT_EQ(testing::snapshot_dir(store), before);
  EXPECT_FALSE(fs::exists(temp)) << "an empty temp folder is removed";
  EXPECT_EQ(names_in(dir / "root"), (std::vector<std::string>{"enviroment_data"}));
}

TEST_F(DownloadPackageTest, SecondPackageKeepsFilesItDoesNotReplace) {
  download();
  set_package({{"metadata.pkl", "second"}, {"extra.bin", "extra"}});
  std::vector<std::uint64_t> unpacked;
  // The second callback reports extraction progress per member: 1 then 2 of the 2 members in this
  // package.
  download_benchmark_package(http, store, {}, [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, 2u);
    unpacked.push_back(done);
  });
  EXPECT_EQ(unpacked, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(read_file(store / "metadata.pkl"), "second");
  EXPECT_EQ(read_file(store / "extra.bin"), "extra");
  // close.bin, which the second package does not contain, is still there from the first download;
  // extraction adds and replaces files but does not empty the store.
  EXPECT_EQ(read_file(store / "data/close.bin"), std::string(5000, 'c'));
}

TEST_F(DownloadPackageTest, StaleCleanUpStopsAtAnEntryItCannotDelete) {
  // A directory whose name looks like a stale archive cannot be deleted by the clean-up, so it
  // raises filesystem_error.
  fs::create_directories(temp / "download_dir.pkg");
  EXPECT_THROW(_cleanup_stale_temp(temp), fs::filesystem_error);
  EXPECT_THROW(download(), fs::filesystem_error);
  EXPECT_EQ(names_in(temp), (std::vector<std::string>{"download_dir.pkg"}));
  // The store directory has been created but stays empty, because the download fails in its
  // clean-up before anything is extracted.
  EXPECT_TRUE(fs::is_empty(store));
}

TEST_F(DownloadPackageTest, AnswerWithoutAddressCreatesNothing) {
  // Answers that give no usable address: an empty body, JSON null, an empty object, a blank or
  // null download_url, and an object without the field.
  const std::string answers[] = {"", "null", "{}", R"({"download_url": "  \t "})", R"({"download_url": null})",
                                 R"({"content_type": "application/zip"})"};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    meta_json = answer;
    expect_error<VelmoraError>([&] { download(); }, NO_URL);
    // Nothing is created, not even root, because the address is checked before any folder is made.
    EXPECT_FALSE(fs::exists(dir / "root"));
  }
}

TEST_F(DownloadPackageTest, OnlyZipPackagesAreAccepted) {
  const std::string url = server.url("/package.zip");
  struct Case {
    // Appended after the download_url field, so an empty text leaves content_type out of the
    // object.
    std::string content_type_field;  // the JSON text after "download_url": ..., or empty for none
    std::optional<std::string> rejected_as;
  } cases[] = {
      {"", std::nullopt},
      {R"(, "content_type": "")", std::nullopt},
      {R"(, "content_type": "   ")", std::nullopt},
      {R"(, "content_type": null)", std::nullopt},
      {R"(, "content_type": "  application/zip ")", std::nullopt},
      {R"(, "content_type": "application/x-zip-compressed")", "application/x-zip-compressed"},
      {R"(, "content_type": " APPLICATION/ZIP ")", "APPLICATION/ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type_field);
    // root is removed before each case, so an accepted case downloads afresh and a rejected case
    // can prove that nothing was created.
    fs::remove_all(dir / "root");
    meta_json = R"({"download_url": ")" + url + "\"" + c.content_type_field + "}";
    if (c.rejected_as) {
      expect_error<VelmoraError>([&] { download(); }, UNSUPPORTED + *c.rejected_as);
      EXPECT_FALSE(fs::exists(dir / "root"));
    } else {
      download();
      EXPECT_EQ(read_file(store / "metadata.pkl"), "meta");
    }
  }
}

TEST_F(DownloadPackageTest, ClientErrorsPassThroughBeforeAnythingIsWritten) {
  meta_status = 503;
  // A failing metadata request reaches the caller as the client's own HttpError, with its message
  // naming the method, address and status.
  expect_error<HttpError>([&] { download(); },
                                             "GET " + server.url(BENCHMARK_DATA_PATH) + " answered HTTP 503");
  EXPECT_FALSE(fs::exists(dir / "root"));
}

TEST_F(DownloadPackageTest, FailuresStillDeleteTheTemporaryFile) {
  struct Case {
    const char* label;
    int status;
    std::vector<ZipMember> members;
    std::string message;
  } cases[] = {
      {"HTTP failure", 404, {{"metadata.pkl", "meta"}}, "下载回测基准数据失败: HTTP 404"},
      {"illegal entry", 200, {{"metadata.pkl", "meta"}, {"../escape.bin", "x"}},
       "回测基准数据包含非法路径条目: ../escape.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    package_status = c.status;
    set_package(c.members);
    expect_error<VelmoraError>([&] { download(); }, c.message);
    EXPECT_FALSE(fs::exists(temp)) << "an empty temp folder is removed";
    // In these failures the store directory has already been created, but nothing is extracted
    // into it.
    EXPECT_TRUE(fs::is_directory(store));
    EXPECT_TRUE(fs::is_empty(store));
    // The entry ../escape.bin would land in root if it were extracted, so this checks that the
    // entry is refused and not written.
    EXPECT_FALSE(fs::exists(dir / "root" / "escape.bin"));
  }
  package_status = 200;
  package = "<html>gateway error</html>";
  expect_error<VelmoraError>([&] { download(); }, "回测基准数据包损坏,无法解压");
  EXPECT_FALSE(fs::exists(temp)) << "an empty temp folder is removed";
}

TEST_F(DownloadPackageTest, NestedPackageIsNotFlattened) {
  set_package({{"enviroment_data/metadata.pkl", "meta"}});
  download();
  // A package whose files sit in a single top folder is extracted as it is, so that folder appears
  // inside the store.
  EXPECT_EQ(read_file(store / "enviroment_data" / "metadata.pkl"), "meta");
  // flatten_single_subdir moves the contents of that single subfolder up into the store.
  flatten_single_subdir(store);
  EXPECT_EQ(read_file(store / "metadata.pkl"), "meta");
}

TEST_F(DownloadPackageTest, StorePathThatIsAFileIsAFileSystemError) {
  fs::create_directories(store.parent_path());
  write_file(store, "not a directory");
  // The store path names a regular file, so preparing the store directory fails with
  // filesystem_error.
  EXPECT_THROW(download(), fs::filesystem_error);
}

TEST_F(DownloadPackageTest, HomeRelativeStoreIsExpandedNotMadeAbsolute) {
  const ScopedEnv home("HOME", (dir / "home").string());
  // A leading ~/ is expanded from HOME, and the returned path is the expanded one.
  EXPECT_EQ(download_benchmark_package(http, "~/data/pkg"), dir / "home" / "data" / "pkg");
  EXPECT_EQ(read_file(dir / "home" / "data" / "pkg" / "metadata.pkl"), "meta");
  EXPECT_EQ(names_in(dir / "home" / "data"), (std::vector<std::string>{"pkg"}));

  const ScopedCwd cwd(dir.path());
  // A relative store path is returned as given, not made absolute. Its temp folder, in the working
  // directory, is still removed afterwards.
  EXPECT_EQ(download_benchmark_package(http, "pkg"), fs::path("pkg"));
  EXPECT_EQ(read_file(dir / "pkg" / "metadata.pkl"), "meta");
  EXPECT_FALSE(fs::exists(dir / "temp"));
}

TEST(ExpandUserTest, ExpandsOnlyALeadingTilde) {
  const TempDir dir;
  // HOME is given with a trailing slash, but the expected results have no doubled or trailing
  // slash.
  const ScopedEnv home("HOME", (dir / "home/").string());
  const std::string h = (dir / "home").string();
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"~", h},
      {"~/data/pkg", h + "/data/pkg"},
      {"~/data/pkg/", h + "/data/pkg"},
      {"~root/pkg", "/root/pkg"},
      {"~no_such_user_velmora/pkg", "~no_such_user_velmora/pkg"},
      {"data/~/pkg", "data/~/pkg"},
      {"/abs/pkg", "/abs/pkg"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_user(c.in), fs::path(c.out)) << c.in;
}

}  // namespace
}  // namespace velmora::backtest
