/*
 * Tests pack_store_archive, which zips a store according to its manifest.json: the listed files,
 * the manifest itself and metadata.pkl go into the archive, while the user's files, partial
 * writes, staging copies and anything reached through a link stay out. write_manifest builds each
 * manifest from the bytes on disk, so its sizes and CRC-32 agree with the files at the moment it
 * is written. zip_listing reads the member names back with Python's zipfile, so the checks do not
 * rely on this library's own reader. A refused or failed pack must leave neither the archive nor
 * its ".partial" file, and must create no directory for it.
 */
#include "velmora/backtest/package.h"

#include <gtest/gtest.h>

#include "extract/extract_zip.h"
#include "support/expect_error.h"
#include "support/temp_dir.h"
#include "velmora/errors.h"
#include "velmora/file_primitives.h"

namespace velmora::backtest {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A manifest.json listing `paths` of `dir` with their sizes and CRC-32, as a store writes it.
void write_manifest(const std::filesystem::path& dir, const std::vector<std::string>& paths) {
  std::string json = R"({"format": "velmora-prepared-data-manifest", "version": 1, "files": [)";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Reads each listed file from disk, so every path must exist when the manifest is written; the
    // size and CRC-32 come from those bytes.
    const std::string bytes = read_file(dir / paths[i]);
    json += (i ? ", " : "") + std::string(R"({"path": ")") + paths[i] + R"(", "size": )" +
            std::to_string(bytes.size()) + R"(, "crc32": ")" +
            files::crc_text(files::crc32_update(0, bytes.data(), bytes.size())) + "\"}";
  }
  // Written after hashing, so the manifest never lists itself.
  write_file(dir / "manifest.json", json + "]}\n");
}

// Returns Python's printed form of the member names, e.g. "['a.npy', 'manifest.json']\n"; a
// non-zero exit from the script fails the test.
std::string zip_listing(const std::filesystem::path& archive) {
  std::string listing;
  EXPECT_EQ(testing::run_python("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist())\n",
                                {archive.string()}, listing),
            0);
  return listing;
}

TEST(PackStoreArchive, PacksWhatTheManifestListsAndNothingOfTheUsersOwn) {
  TempDir dir;
  auto store = dir / "store";
  std::filesystem::create_directories(store / "data");
  write_file(store / "metadata.pkl", std::string("\x80\x05}\x94.", 5));
  write_file(store / "close_price.3f9a1c2e0b7d4a61.npy", std::string(300000, 'x'));
  write_file(store / "data" / "open.npy", "abc");
  write_manifest(store, {"metadata.pkl", "close_price.3f9a1c2e0b7d4a61.npy", "data/open.npy"});
  // The user's own files, a partial file of an interrupted write and a download's staging copy stay out.
  write_file(store / "returns.1234567890abcdef.npy", "mine");
  // The file named in ".pending_files" exists but is a partial write, so it is left out.
  write_file(store / ".pending_files", "buy_price.0123456789abcdef.npy\n");
  write_file(store / "buy_price.0123456789abcdef.npy", "partial");
  // A staging copy holding its own manifest, which must not be taken as a store.
  std::filesystem::create_directories(store / ".inner.staging-0123456789abcdef");
  write_file(store / ".inner.staging-0123456789abcdef" / "manifest.json", R"({"files": []})");
  std::filesystem::create_symlink("/etc/passwd", store / "link");

  // Four members: the three listed files plus manifest.json.
  EXPECT_EQ(pack_store_archive(store, dir / "out.zip"), 4u);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.zip.partial"));
  EXPECT_EQ(zip_listing(dir / "out.zip"),
            "['close_price.3f9a1c2e0b7d4a61.npy', 'data/open.npy', 'manifest.json', 'metadata.pkl']\n");

  auto unpacked = dir / "unpacked";
  std::filesystem::create_directories(unpacked);
  // Unpacks with the library's own extractor and compares every member byte for byte with the
  // store.
  _extract_zip(dir / "out.zip", unpacked);
  for (const char* name : {"metadata.pkl", "close_price.3f9a1c2e0b7d4a61.npy", "data/open.npy", "manifest.json"})
    EXPECT_EQ(read_file(unpacked / name), read_file(store / name)) << name;
}

TEST(PackStoreArchive, AStorePackedInsideOneFolderKeepsTheFolder) {
  TempDir dir;
  auto store = dir / "publish" / "enviroment_data";
  std::filesystem::create_directories(store);
  write_file(store / "metadata.pkl", "m");
  write_file(store / "a.npy", "a");
  write_manifest(store, {"a.npy"});  // a publisher's manifest that does not list the metadata
  write_file(dir / "publish" / "notes.txt", "the publisher's own");

  // "publish" has no manifest of its own but one folder that does; members keep that folder as a
  // prefix. The count is 3 because metadata.pkl goes in although the manifest omits it, while
  // notes.txt stays out.
  EXPECT_EQ(pack_store_archive(dir / "publish", dir / "out.zip"), 3u);
  EXPECT_EQ(zip_listing(dir / "out.zip"),
            "['enviroment_data/a.npy', 'enviroment_data/manifest.json', 'enviroment_data/metadata.pkl']\n");
}

// Links in a store, to a file inside it or outside it, are never followed into the archive: not a listed
// file that is a link, nor a listed file below a linked directory, nor linked metadata, nor a linked
// directory that holds another store, nor a store whose manifest is a link.
TEST(PackStoreArchive, LinksAreNotFollowedIntoTheArchive) {
  TempDir dir;
  const auto store = dir / "store";
  const auto outside = dir / "outside";
  std::filesystem::create_directories(store);
  std::filesystem::create_directories(outside / "other");
  write_file(outside / "secret.npy", "not the store's");
  write_file(outside / "other" / "x.npy", "another store's");
  write_manifest(outside / "other", {"x.npy"});
  write_file(store / "a.npy", "a");
  std::filesystem::create_symlink(store / "a.npy", store / "inside.npy");
  std::filesystem::create_symlink(outside / "secret.npy", store / "outside.npy");
  std::filesystem::create_directory_symlink(outside, store / "data");
  // Four listed paths, three of them links or beneath a linked directory, so only a.npy and the
  // manifest are packed.
  write_manifest(store, {"a.npy", "inside.npy", "outside.npy", "data/secret.npy"});
  std::filesystem::create_symlink(outside / "secret.npy", store / "metadata.pkl");
  std::filesystem::create_directory_symlink(outside / "other", store / "linked-store");

  EXPECT_EQ(pack_store_archive(store, dir / "out.zip"), 2u);
  EXPECT_EQ(zip_listing(dir / "out.zip"), "['a.npy', 'manifest.json']\n");

  std::filesystem::remove(store / "manifest.json");
  // A manifest that is itself a link refuses the whole pack, and no archive is left.
  std::filesystem::create_symlink(outside / "other" / "manifest.json", store / "manifest.json");
  EXPECT_THROW(pack_store_archive(store, dir / "linked.zip"), VelmoraError);
  EXPECT_FALSE(std::filesystem::exists(dir / "linked.zip"));
}

TEST(PackStoreArchive, RefusesADirectoryWithoutAStoreAndAManifestThatLeavesIt) {
  TempDir dir;
  std::filesystem::create_directories(dir / "store");
  write_file(dir / "store" / "x", "1");
  testing::expect_error<VelmoraError>([&] { pack_store_archive(dir / "store", dir / "out.zip"); },
                                      "cannot pack " + (dir / "store").string() +
                                          ": no manifest.json in it or in a folder below it");
  // "../secret" leads outside the store, which gives the second refusal.
  write_file(dir / "store" / "manifest.json", R"({"files": [{"path": "../secret", "size": 1, "crc32": "0"}]})");
  testing::expect_error<VelmoraError>([&] { pack_store_archive(dir / "store", dir / "out.zip"); },
                                      "cannot pack " + (dir / "store").string() +
                                          ": its manifest.json is unreadable or names a file outside it");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.zip"));
}

TEST(PackStoreArchive, AListedFileThatIsMissingFailsInsteadOfShippingADamagedStore) {
  TempDir dir;
  std::filesystem::create_directories(dir / "store");
  write_file(dir / "store" / "a.npy", "a");
  write_file(dir / "store" / "b.npy", "b");
  write_manifest(dir / "store", {"a.npy", "b.npy"});
  // The manifest still lists b.npy after the file is deleted.
  std::filesystem::remove(dir / "store" / "b.npy");
  EXPECT_THROW(pack_store_archive(dir / "store", dir / "out.zip"), VelmoraError);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.zip"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.zip.partial"));
}

TEST(PackStoreArchive, AFailedWriteLeavesNoArchive) {
  TempDir dir;
  std::filesystem::create_directories(dir / "store");
  write_file(dir / "store" / "x", "1");
  write_manifest(dir / "store", {"x"});
  // The destination's parent directory does not exist, and the pack must not create it.
  EXPECT_ANY_THROW(pack_store_archive(dir / "store", dir / "missing-dir" / "out.zip"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing-dir"));
}

}  // namespace
}  // namespace velmora::backtest
