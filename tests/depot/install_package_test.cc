// A package is put in place all or nothing: a damaged member, a manifest that disagrees with the package,
// another writer holding the store, or the process killed at any point of the unpacking leaves the
// previous store byte for byte; a good package keeps the files it does not replace and replaces the rest.

#include "extract/install_package.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "support/dir_snapshot.h"
#include "support/expect_error.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "velmora/backtest/download_leftovers.h"
#include "velmora/errors.h"
#include "velmora/store_lock.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::DirSnapshot;
using testing::read_file;
using testing::snapshot_dir;
using testing::TempDir;
using testing::write_file;
using testing::write_zip;
using testing::ZipMember;

// The exact text every refused package in this file is expected to raise, compared whole by
// expect_error. A member whose CRC-32 fails and a manifest that disagrees with the package both
// surface under it; for the latter, the real cause is nested inside.
const std::string DAMAGED = "回测基准数据包损坏,无法解压";

// Formats zlib's CRC-32 of `bytes` as eight zero-padded lowercase hex digits, the spelling
// manifests use; `text` holds the eight digits and the terminating NUL, and an empty string gives
// "00000000".
std::string crc_of(const std::string& bytes) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx",
                ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return text;
}

// A manifest.json listing `files` (name → bytes) as a store writes it.
std::string manifest_of(const std::vector<std::pair<std::string, std::string>>& files) {
  // Entries are joined with ", " only between them, so two files give [{...}, {...}] and no files
  // give an empty list; paths are pasted in as they stand, so test names hold nothing JSON would
  // need escaped.
  std::string json = R"({"format": "velmora-prepared-data-manifest", "version": 1, "files": [)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each entry's size is the byte count and its crc32 comes from crc_of, e.g. {"path":
    // "gone.npy", "size": 1, "crc32": crc_of("g")}.
    json += (i ? ", " : "") + std::string(R"({"path": ")") + files[i].first + R"(", "size": )" +
            std::to_string(files[i].second.size()) + R"(, "crc32": ")" + crc_of(files[i].second) + "\"}";
  }
  return json + "]}";
}

// Sorted names of what lies directly in `dir`, so comparisons with a fixed vector do not depend on
// directory order; tests use it on the store's parent to prove an install left nothing beside the
// store.
std::vector<std::string> siblings(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh TempDir with the store two levels down at root/store, so root holds only
// the store and whatever an install puts beside it.
class InstallPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A good store: files at the top and below, a hidden file, an empty directory and a relative link.
    fs::create_directories(store / "data" / "deep");
    fs::create_directories(store / "empty_dir");
    write_file(store / "metadata.pkl", "old metadata");
    write_file(store / "data" / "close.npy", std::string(70000, 'c'));
    write_file(store / "data" / "deep" / "kept.npy", "kept");
    write_file(store / ".hidden", "hidden");
    // The link target is relative, so it resolves inside whichever directory currently sits at the
    // store's path; after a swap it reaches the new close.npy.
    fs::create_symlink("data/close.npy", store / "close_link");
    // An unusual mode (0750) that lets the tests prove the replacement directory ends up with the
    // store's own permissions.
    fs::permissions(store, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Taken after every step above; expect_store_unchanged compares against this baseline.
    before = snapshot_dir(store);
  }

  // A package of several members whose last member's data fails its CRC-32.
  void write_damaged_package() {
    // Four members, so the earlier ones are unpacked before the damage in the last one is found.
    write_zip(archive, {{"metadata.pkl", "new metadata"},
                        {"data/close.npy", std::string(50000, 'n'), true},
                        {"fresh.npy", "fresh"},
                        {"last.npy", "LAST-MEMBER-PAYLOAD"}});
    std::string bytes = read_file(archive);
    // Turns the first 'L' of the last member's payload into 'l'. This relies on the payload
    // appearing verbatim, and first, in the archive bytes; the member's recorded CRC-32 no longer
    // matches its data.
    bytes[bytes.find("LAST-MEMBER-PAYLOAD")] = 'l';
    write_file(archive, bytes);
  }

  void expect_store_unchanged() {
    // Checks the full tree, then the permission bits masked with perms::all so file-type bits do
    // not take part.
    EXPECT_EQ(snapshot_dir(store), before);
    EXPECT_EQ(fs::status(store).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // Installs the package into `target` in a child process that is killed with SIGKILL right after the
  // `kill_after`-th member.
  void install_killed_after(const fs::path& target, std::uint64_t kill_after) {
    // Forks so that SIGKILL ends only the child. If the install finishes or throws before `done`
    // reaches kill_after, the child leaves with exit code 3 and the assertion below fails.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        // The callback gets (members done, total); passing kill_after == total kills the child
        // after its last member has been unpacked.
        _install_package(archive, target, [&](std::uint64_t done, std::uint64_t) {
          if (done == kill_after) ::raise(SIGKILL);
        });
      } catch (...) {
      }
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Accepts only a death by SIGKILL; an ordinary exit or any other signal means the kill point
    // was never reached.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed, status " << status;
  }

  TempDir dir;
  fs::path store = dir / "root" / "store";
  fs::path archive = dir / "package.zip";
  DirSnapshot before;
};

// A good package overlays the store: replaced files take the new bytes, and everything else
// (hidden file, empty directory, link, deep file) is carried over.
TEST_F(InstallPackageTest, GoodPackageKeepsWhatItDoesNotReplaceAndLeavesNothingBeside) {
  write_zip(archive, {{"metadata.pkl", "new metadata"}, {"data/close.npy", "new close", true}, {"fresh/x.npy", "x"}});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
  _install_package(archive, store, [&](std::uint64_t done, std::uint64_t total) { steps.emplace_back(done, total); });

  // Starts from the baseline and lays the package's three members over it; "<dir>" is how a
  // snapshot records a directory.
  DirSnapshot expected = before;
  expected["metadata.pkl"] = "new metadata";
  expected["data/close.npy"] = "new close";
  expected["fresh"] = "<dir>";
  expected["fresh/x.npy"] = "x";
  EXPECT_EQ(snapshot_dir(store), expected);
  EXPECT_EQ(read_file(store / "close_link"), "new close") << "a carried-over link keeps pointing inside the store";
  EXPECT_EQ(fs::status(store).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // A count above 1 would mean another name still reaches the kept file's inode.
  EXPECT_EQ(fs::hard_link_count(store / "data" / "deep" / "kept.npy"), 1u) << "the old tree is gone";
  EXPECT_EQ(siblings(dir / "root"), std::vector<std::string>{"store"});
  // One progress call per member, with `done` counting 1, 2, 3 against a total of 3.
  EXPECT_EQ(steps, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

// Each case rebuilds the same old store and installs a different package, then checks the kept
// count returned and the ".kept_files" record.
TEST_F(InstallPackageTest, TheFilesOfTheReplacedStoresManifestThatThePackageKeepsAreRecordedAndCounted) {
  // The store's manifest lists its data files, its metadata and a file already gone; .hidden and close_link
  // are the user's own.
  write_file(store / "manifest.json", manifest_of({{"metadata.pkl", "old metadata"},
                                                   {"data/close.npy", std::string(70000, 'c')},
                                                   {"data/deep/kept.npy", "kept"},
                                                   {"gone.npy", "g"}}));
  // A record of an earlier unfinished write, which the install must carry over untouched.
  write_file(store / ".pending_files", "earlier.npy\n");
  struct Case {
    const char* what;
    const char* bug;  // the fault the case catches
    std::vector<ZipMember> members;
    std::size_t kept;
    const char* record;  // the ".kept_files" afterwards; null for none
  };
  const std::string new_manifest = manifest_of({{"metadata.pkl", "new metadata"}, {"fresh.npy", "f"}});
  // Case 1: metadata.pkl and manifest.json are replaced and gone.npy is absent from the store, so
  // only close.npy and kept.npy count, giving 2 and two lines in manifest order. Case 2:
  // "data/./close.npy" names close.npy, leaving 1. Case 3: all three are replaced, giving 0 and no
  // record file.
  const Case cases[] = {
      {"the package replaces none of them",
       "a file missing from the store recorded, or the metadata or manifest recorded",
       {{"metadata.pkl", "new metadata"}, {"manifest.json", new_manifest}, {"fresh.npy", "f"}},
       2,
       "data/close.npy\ndata/deep/kept.npy\n"},
      {"the package replaces one through a spelling of its own",
       "a file the package replaced counted as kept",
       {{"metadata.pkl", "new metadata"}, {"data/./close.npy", "new close"}},
       1,
       "data/deep/kept.npy\n"},
      {"the package replaces all of them", "a record written for nothing",
       {{"metadata.pkl", "m"}, {"data/close.npy", "c"}, {"data/deep/kept.npy", "k"}}, 0, nullptr},
  };
  // Read once before the loop, because each case replaces the store, manifest included.
  const std::string old_manifest = read_file(store / "manifest.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (catches: " + c.bug + ")");
    // Rebuilt from scratch: the previous case's install replaced the store. SetUp's hidden file,
    // link and empty directory are not recreated here.
    fs::remove_all(store);
    fs::create_directories(store / "data" / "deep");
    write_file(store / "metadata.pkl", "old metadata");
    write_file(store / "data" / "close.npy", std::string(70000, 'c'));
    write_file(store / "data" / "deep" / "kept.npy", "kept");
    write_file(store / "manifest.json", old_manifest);
    write_file(store / ".pending_files", "earlier.npy\n");
    write_zip(archive, c.members);

    EXPECT_EQ(_install_package(archive, store), c.kept);
    EXPECT_EQ(read_file(store / ".pending_files"), "earlier.npy\n") << "an unfinished write's record stays its own";
    // Each recorded path ends with '\n'.
    if (c.record) EXPECT_EQ(read_file(store / ".kept_files"), c.record);
    else EXPECT_FALSE(fs::exists(store / ".kept_files"));
    EXPECT_EQ(siblings(dir / "root"), std::vector<std::string>{"store"});
  }
  // After the last case, close.npy holds the "c" that case's package supplied.
  EXPECT_EQ(read_file(store / "data" / "close.npy"), "c") << "the package's own file";
}

TEST_F(InstallPackageTest, AStoreWithoutAManifestHasNoFileRecorded) {
  write_zip(archive, {{"metadata.pkl", "new metadata"}, {"fresh.npy", "f"}});
  // SetUp's store has no manifest.json, so none of its surviving files count as kept.
  EXPECT_EQ(_install_package(archive, store), 0u);
  EXPECT_FALSE(fs::exists(store / ".kept_files"));
}

TEST_F(InstallPackageTest, DamagedLastMemberLeavesTheStoreByteForByte) {
  write_damaged_package();
  testing::expect_error<VelmoraError>([&] { _install_package(archive, store); }, DAMAGED);
  expect_store_unchanged();
  EXPECT_EQ(siblings(dir / "root"), std::vector<std::string>{"store"});
}

// What a refused package gives: the damaged-archive error, caused by the first file that disagrees with
// the package's manifest (`cause` is matched up to a "*" standing for the staging directory's path).
void expect_manifest_refusal(const std::exception_ptr& error, const std::string& cause) {
  // Unwraps the exception nested in the refusal and checks that it is a VelmoraError before
  // comparing its text.
  testing::expect_kind<VelmoraError>(testing::nested_cause(error), [&](const VelmoraError& nested) {
    const std::string text = nested.what();
    // With a '*', the text must start with the part before it and end with the part after it;
    // "cannot open *" followed by "/data/absent.npy: ..." matches any staging path in between.
    const auto star = cause.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(text, cause);
    } else {
      EXPECT_TRUE(text.starts_with(cause.substr(0, star)) && text.ends_with(cause.substr(star + 1))) << text;
    }
  });
}

// Each refusing case must leave the store byte for byte as before; the matching case must install.
TEST_F(InstallPackageTest, PackageManifestIsCheckedBeforeTheSwap) {
  const std::string metadata = "new metadata";
  const std::string close = std::string(1000, 'z');
  const std::string mismatch = "store file ";
  struct Case {
    const char* label;
    std::string manifest;
    std::string cause;  // empty: accepted
  } cases[] = {
      {"a size differs", manifest_of({{"metadata.pkl", metadata}, {"data/close.npy", close + "!"}}),
       mismatch + "data/close.npy does not match the manifest: size 1000, expected 1001"},
      {"a member's bytes differ", manifest_of({{"metadata.pkl", "new metadatA"}, {"data/close.npy", close}}),
       mismatch + "metadata.pkl does not match the manifest: CRC-32 " + crc_of(metadata) + ", expected " +
           crc_of("new metadatA")},
      {"a listed file is missing", manifest_of({{"metadata.pkl", metadata}, {"data/absent.npy", ""}}),
       mismatch + "data/absent.npy does not match the manifest: cannot open *" +
           "/data/absent.npy: No such file or directory"},
      {"unreadable", "{not json", "the store manifest is missing or unreadable"},
      {"matching", manifest_of({{"metadata.pkl", metadata}, {"data/close.npy", close}}), ""},  // last: it changes the store
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The archive is rewritten for each case, with the case's manifest packed as a member.
    write_zip(archive, {{"metadata.pkl", metadata}, {"data/close.npy", close, true}, {"manifest.json", c.manifest}});
    if (c.cause.empty()) {
      _install_package(archive, store);
      EXPECT_EQ(read_file(store / "data" / "close.npy"), close);
      continue;
    }
    expect_manifest_refusal(testing::expect_error<VelmoraError>([&] { _install_package(archive, store); }, DAMAGED),
                            c.cause);
    expect_store_unchanged();
  }
}

TEST_F(InstallPackageTest, NestedPackageManifestIsCheckedInItsFolder) {
  // The package sits inside the folder pkg, and the error names "metadata.pkl" rather than
  // "pkg/metadata.pkl", which shows the manifest is checked against that folder.
  write_zip(archive, {{"pkg/metadata.pkl", "m"}, {"pkg/manifest.json", manifest_of({{"metadata.pkl", "M"}})}});
  expect_manifest_refusal(testing::expect_error<VelmoraError>([&] { _install_package(archive, store); }, DAMAGED),
                          "store file metadata.pkl does not match the manifest: CRC-32 " + crc_of("m") +
                              ", expected " + crc_of("M"));
  expect_store_unchanged();
}

TEST_F(InstallPackageTest, AnotherWriterHoldingTheStoreIsRefusedAndNothingChanges) {
  write_zip(archive, {{"metadata.pkl", "new metadata"}});
  // `ready` tells the parent that the child holds the lock; `release` tells the child to let go.
  // Without `ready`, the install could run before the lock is taken and succeed.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The lock lives until _exit, which comes only after the parent writes to `release`.
    StoreWriterLock lock(store);
    [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
    char byte;
    [[maybe_unused]] auto r = ::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_THROW(_install_package(archive, store), StoreLockedError);
  // Lets the child exit, then reaps it before closing the pipes.
  [[maybe_unused]] auto w = ::write(release[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  // The parent never closed its copies of the child's pipe ends, so all four are closed here.
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  expect_store_unchanged();
}

// A child process unpacks the package and is killed with SIGKILL right after the k-th member (k = total:
// after the last member, while the package is checked and synced, before the swap). The store must be
// exactly as before; the staging directory it leaves is removed by the next run, which then succeeds.
TEST_F(InstallPackageTest, KilledWhileUnpackingLeavesTheStoreByteForByte) {
  // Eight members: metadata, six 30000-byte parts filled with 'a' to 'f', and a replacement
  // close.npy.
  std::vector<ZipMember> members{{"metadata.pkl", "new metadata"}};
  for (int i = 0; i < 6; ++i) members.push_back({"data/part" + std::to_string(i) + ".npy", std::string(30000, 'a' + i), true});
  members.push_back({"data/close.npy", "replaced close"});
  write_zip(archive, members);
  const std::uint64_t total = members.size();

  // Kill points 1, 4, 7 and 8: the first member, midway, before the last, and after the last.
  for (std::uint64_t kill_after : {std::uint64_t{1}, total / 2, total - 1, total}) {
    SCOPED_TRACE("killed after member " + std::to_string(kill_after));
    ASSERT_NO_FATAL_FAILURE(install_killed_after(store, kill_after));
    expect_store_unchanged();
    auto left = siblings(dir / "root");
    std::erase(left, ".store.lock");  // a killed holder's lock file stays; the kernel released its lock
    // Two entries every time: the store and a single staging directory, so each run removed the
    // previous run's staging and left its own.
    ASSERT_EQ(left.size(), 2u) << "a killed run leaves its staging directory";
    // '.' sorts before 's', so the staging directory comes ahead of "store".
    EXPECT_TRUE(left[0].starts_with(".store.staging-")) << left[0];
  }

  // An unkilled run succeeds, keeps the old deep file and writes part5 filled with 'a' + 5, i.e.
  // 'f'.
  _install_package(archive, store);
  EXPECT_EQ(siblings(dir / "root"), std::vector<std::string>{"store"}) << "stale staging directories removed";
  EXPECT_EQ(read_file(store / "data" / "close.npy"), "replaced close");
  EXPECT_EQ(read_file(store / "data" / "deep" / "kept.npy"), "kept");
  EXPECT_EQ(read_file(store / "data" / "part5.npy"), std::string(30000, 'f'));
}

// The install stages beside a linked store's target; the leftover finders, given the link, look there too,
// so that verify and clean through the link see and remove what a killed run left.
TEST_F(InstallPackageTest, KilledThroughALinkedStorePathLeavesStagingThatTheLinkFinds) {
  write_zip(archive, {{"metadata.pkl", "new metadata"}, {"data/close.npy", "replaced close"}});
  fs::create_directories(dir / "links");
  const fs::path link = dir / "links" / "linked";
  // The link sits in another folder, so staging found in dir/root proves the install staged beside
  // the link's target.
  fs::create_directory_symlink(store, link);
  ASSERT_NO_FATAL_FAILURE(install_killed_after(link, 1));
  expect_store_unchanged();

  const std::vector<StoreLeftover> found = download_leftovers(link);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path.parent_path(), dir / "root");
  EXPECT_TRUE(found[0].path.filename().string().starts_with(".store.staging-")) << found[0].path;
  // Removes what the download_leftovers finder reports through the link, and returns the one entry
  // it removed.
  EXPECT_EQ(remove_leftovers(link, {download_leftovers}, {}).size(), 1u);
  EXPECT_TRUE(download_leftovers(link).empty());
  std::vector<std::string> left = siblings(dir / "root");
  // The lock file stays after a killed holder and is not counted as a leftover.
  std::erase(left, ".store.lock");
  EXPECT_EQ(left, std::vector<std::string>{"store"});
  expect_store_unchanged();
}

TEST_F(InstallPackageTest, StoreLeftAsideByAnInterruptedFallbackSwapIsRestoredFirst) {
  // Simulates an interrupted swap: the store moved aside under ".store.previous-" plus sixteen hex
  // digits, with nothing at its path and a half-built staging directory beside it.
  const fs::path aside = dir / "root" / ".store.previous-0123456789abcdef";
  fs::rename(store, aside);
  fs::create_directories(dir / "root" / ".store.staging-fedcba9876543210" / "half");
  write_zip(archive, {{"metadata.pkl", "new metadata"}});
  // The install first puts the aside store back, which is why its deep file is still there
  // afterwards, and removes both leftovers.
  _install_package(archive, store);
  EXPECT_EQ(siblings(dir / "root"), std::vector<std::string>{"store"});
  EXPECT_EQ(read_file(store / "metadata.pkl"), "new metadata");
  EXPECT_EQ(read_file(store / "data" / "deep" / "kept.npy"), "kept");
}

TEST_F(InstallPackageTest, OtherStoresStagingNamesAreNotTouched) {
  // Names that differ from this store's ".store.staging-" plus sixteen hex digits: another store's
  // name, a short suffix, no leading dot.
  for (const char* name : {".store2.staging-0123456789abcdef", ".store.staging-short", "store.staging-0123456789abcdef"}) {
    fs::create_directories(dir / "root" / name);
  }
  write_zip(archive, {{"metadata.pkl", "new metadata"}});
  _install_package(archive, store);
  // Sorted order: '.' (0x2E) sorts before '2' (0x32), and "store" sorts before the longer name it
  // prefixes.
  EXPECT_EQ(siblings(dir / "root"), (std::vector<std::string>{".store.staging-short", ".store2.staging-0123456789abcdef",
                                                              "store", "store.staging-0123456789abcdef"}));
}

}  // namespace
}  // namespace velmora::backtest
