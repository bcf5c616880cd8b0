// The leftovers of the store's own interrupted writes, on a real store: each kind listed with its size,
// removed under the writer lock, the store still sound and loading, the user's own files never touched.

#include "velmora/backtest/store_leftovers.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "store_fixture.h"
#include "support/temp_dir.h"
#include "velmora/backtest/store.h"
#include "velmora/store_manifest.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The names and kinds of `found`; while they are still on disk, each size is checked against the file's.
std::vector<std::pair<std::string, std::string>> names_and_kinds(const std::vector<StoreLeftover>& found,
                                                                 bool on_disk = true) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& leftover : found) {
    if (on_disk) {
      EXPECT_EQ(leftover.bytes, fs::file_size(leftover.path)) << leftover.path;
    }
    out.emplace_back(leftover.path.filename().string(), leftover.kind);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StoreLeftovers, EachKindIsListedThenRemovedAndTheStoreStaysSound) {
  TempDir dir;
  const fs::path store_dir = dir / "store";
  BinaryPreparedDataStore store(store_dir);
  const Payload payload = testing::sample_payload(6, 4, 1, {});
  store.write(payload);
  ASSERT_TRUE(store_write_leftovers(store_dir).empty());
  const std::string named = store.load_metadata()["datasets"]["close_price"]["file"].get<std::string>();

  // A write killed while writing: two recorded files, one of them never created; a named file recorded
  // before the switch stays the store's.
  write_file(store_dir / "close_price.00000000000000aa.npy", std::string(40, 'p'));
  write_file(store_dir / ".pending_files",
             "close_price.00000000000000aa.npy\nopen_price.00000000000000bb.npy\n" + named + "\n");
  write_file(store_dir / "metadata.pkl.0123456789abcdef.tmp", "half a pickle");
  write_file(store_dir / "manifest.json.0123456789abcdef.tmp", "{");
  // The user's own files, one named like a data file, one recorded nowhere.
  write_file(store_dir / "returns.1234567890abcdef.npy", "mine");
  write_file(store_dir / "notes.txt", "mine too");

  const std::vector<std::pair<std::string, std::string>> expected{
      {".pending_files", "record of an unfinished write"},
      {"close_price.00000000000000aa.npy", "partial or replaced file of an unfinished write"},
      {"manifest.json.0123456789abcdef.tmp", "temporary file of an interrupted write"},
      {"metadata.pkl.0123456789abcdef.tmp", "temporary file of an interrupted write"}};
  const std::vector<StoreLeftover> listed = store_write_leftovers(store_dir);
  EXPECT_EQ(names_and_kinds(listed), expected);
  // The record goes last, so that a removal cut short still knows the files it records.
  EXPECT_EQ(std::find_if(listed.begin(), listed.end(),
                         [](const StoreLeftover& left) { return left.path.filename() == ".pending_files"; }) -
                listed.begin(),
            1);
  EXPECT_EQ(names_and_kinds(remove_leftovers(store_dir, {store_write_leftovers}, {}), false), expected);

  EXPECT_TRUE(store_write_leftovers(store_dir).empty());
  EXPECT_TRUE(store.faults().empty());
  testing::expect_same_payload(payload, *store.load());
  EXPECT_EQ(read_file(store_dir / "returns.1234567890abcdef.npy"), "mine");
  EXPECT_EQ(read_file(store_dir / "notes.txt"), "mine too");
}

// A download over a store records the files it kept from the replaced store apart from an unfinished
// write's: verify names each for what it is, and the store's next write removes the kept ones no dataset
// names, and both records.
TEST(StoreLeftovers, FilesKeptFromAReplacedStoreAreToldFromAnUnfinishedWritesAndGoWithTheNextWrite) {
  TempDir dir;
  const fs::path store_dir = dir / "store";
  BinaryPreparedDataStore store(store_dir);
  const Payload payload = testing::sample_payload(6, 4, 1, {});
  store.write(payload);
  const std::string named = store.load_metadata()["datasets"]["close_price"]["file"].get<std::string>();

  write_file(store_dir / "open_price.00000000000000cc.npy", std::string(30, 'k'));
  write_file(store_dir / ".kept_files", "open_price.00000000000000cc.npy\n" + named + "\n");
  write_file(store_dir / "close_price.00000000000000aa.npy", std::string(40, 'p'));
  write_file(store_dir / ".pending_files", "close_price.00000000000000aa.npy\n");

  // Catches: kept files called partial files of a write, or a named file listed because a record holds it.
  EXPECT_EQ(names_and_kinds(store_write_leftovers(store_dir)),
            (std::vector<std::pair<std::string, std::string>>{
                {".kept_files", "record of the files kept from the replaced store"},
                {".pending_files", "record of an unfinished write"},
                {"close_price.00000000000000aa.npy", "partial or replaced file of an unfinished write"},
                {"open_price.00000000000000cc.npy", "file kept from the replaced store, removed by the next write"}}));

  // Catches: the next write leaving the kept files or their record behind, or removing a named file.
  store.write(payload);
  EXPECT_FALSE(fs::exists(store_dir / "open_price.00000000000000cc.npy"));
  EXPECT_FALSE(fs::exists(store_dir / ".kept_files"));
  EXPECT_FALSE(fs::exists(store_dir / "close_price.00000000000000aa.npy"));
  EXPECT_TRUE(store_write_leftovers(store_dir).empty());
  testing::expect_same_payload(payload, *store.load());
}

TEST(StoreLeftovers, AFileTheManifestListsAndTheMetadataNoLongerNamesIsTheStoresOwn) {
  TempDir dir;
  const fs::path store_dir = dir / "store";
  BinaryPreparedDataStore store(store_dir);
  store.write(testing::sample_payload(5, 3, 1, {}));
  const std::string old_manifest = read_file(store_dir / "manifest.json");
  const std::string old_file = store.load_metadata()["datasets"]["open_price"]["file"].get<std::string>();
  const std::string old_bytes = read_file(store_dir / old_file);
  store.write(testing::sample_payload(5, 3, 2, {}));
  // The writer died after the metadata switched and before the manifest did: the old manifest names an
  // old file that the write had already removed, which is back here as a dead writer may leave it.
  write_file(store_dir / "manifest.json", old_manifest);
  write_file(store_dir / old_file, old_bytes);
  write_file(store_dir / "returns.1234567890abcdef.npy", "mine");

  const std::vector<StoreLeftover> listed = store_write_leftovers(store_dir);
  ASSERT_FALSE(listed.empty());
  for (const auto& leftover : listed) EXPECT_EQ(leftover.kind, "unreferenced file of the store");
  EXPECT_NE(std::find_if(listed.begin(), listed.end(),
                         [&](const StoreLeftover& left) { return left.path.filename() == old_file; }),
            listed.end());
  remove_leftovers(store_dir, {store_write_leftovers}, {});
  EXPECT_FALSE(fs::exists(store_dir / old_file));
  EXPECT_TRUE(store.load().has_value());
  EXPECT_EQ(read_file(store_dir / "returns.1234567890abcdef.npy"), "mine");
}

// A store whose metadata, manifest and record of an unfinished write name files outside it, as a downloaded
// package could: through "..", by an absolute path, and through a link in the store to a directory elsewhere.
// None of them is listed or removed, by clean or by the next write; the store's own leftover still is.
TEST(StoreLeftovers, NamesThatLeadOutsideTheStoreAreRefusedAndNothingOutsideIsTouched) {
  TempDir dir;
  const fs::path store_dir = dir / "store";
  const fs::path elsewhere = dir / "elsewhere";
  BinaryPreparedDataStore store(store_dir);
  store.write(testing::sample_payload(6, 4, 1, {}));
  fs::create_directories(elsewhere);
  const std::vector<std::string> outside_files{"a.npy", "b.npy", "c.npy", "d.npy", "e.npy"};
  for (const auto& name : outside_files) write_file(elsewhere / name, "not the store's");
  fs::create_directory_symlink(elsewhere, store_dir / "linked");

  Value metadata = store.load_metadata();
  // The files these entries named are the store's own and no longer named: leftovers, unlike the new names.
  std::vector<std::pair<std::string, std::string>> expected{
      {".pending_files", "record of an unfinished write"},
      {"close_price.00000000000000aa.npy", "partial or replaced file of an unfinished write"}};
  for (const char* key : {"close_price", "open_price"})
    expected.emplace_back(metadata["datasets"][key]["file"].get<std::string>(), "unreferenced file of the store");
  std::sort(expected.begin(), expected.end());
  metadata["datasets"]["close_price"]["file"] = "../elsewhere/a.npy";
  metadata["datasets"]["open_price"]["file"] = (elsewhere / "b.npy").string();
  store._write_metadata(metadata);
  Value manifest = Value::parse(read_file(store_dir / "manifest.json"));
  Value linked_record = Value::object();
  linked_record["path"] = "linked/e.npy";
  manifest["files"].push_back(linked_record);
  write_file(store_dir / "manifest.json", manifest.dump());
  const std::string record = "../elsewhere/a.npy\n../elsewhere/c.npy\n" + (elsewhere / "d.npy").string() +
                             "\nlinked/c.npy\nlinked/d.npy\nclose_price.00000000000000aa.npy\n";
  write_file(store_dir / ".pending_files", record);
  write_file(store_dir / "close_price.00000000000000aa.npy", "partial");

  const std::vector<StoreLeftover> listed = store_write_leftovers(store_dir);
  EXPECT_EQ(names_and_kinds(listed), expected);
  for (const auto& leftover : listed) EXPECT_EQ(leftover.path.parent_path(), store_dir);
  EXPECT_EQ(names_and_kinds(remove_leftovers(store_dir, {store_write_leftovers}, {}), false), expected);

  // The next write replaces the files the old metadata and manifest name, and reads the record first.
  write_file(store_dir / ".pending_files", record);
  store.write(testing::sample_payload(5, 3, 2, {}));
  for (const auto& name : outside_files) EXPECT_EQ(read_file(elsewhere / name), "not the store's") << name;
  EXPECT_TRUE(fs::is_symlink(store_dir / "linked"));
  EXPECT_TRUE(store.faults().empty());
}

}  // namespace
}  // namespace velmora::backtest
