// Damaged stores on disk: truncated and altered data files, missing files, hostile or broken metadata. Each
// load fails with an error that names the dataset (or the metadata file) and the reason, mapped or read,
// and never crashes or returns cells.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store_fixture.h"
#include "support/temp_dir.h"
#include "velmora/backtest/store_base.h"
#include "velmora/errors.h"
#include "velmora/pickle.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;
using testing::read_file;
using testing::sample_payload;
using testing::TempDir;
using testing::write_file;

// Builds a sound store in a temporary directory from a small sample payload, then lets each test
// damage one of its data files or its metadata and checks the exact error text that load,
// load_metadata or faults() produce. DamagedStore keeps a snapshot of the metadata read right
// after the write, so file names and paths still resolve as the write chose them even after the
// metadata on disk is rewritten. dataset_faults pairs each damage with a reason that is computed
// after the damage, and fault_text prefixes that reason with the dataset or benchmark it names.
// Each fault is tried through both the mapped and the read load paths, and again through faults(),
// which lists problems instead of throwing.
class DamagedStore {
 public:
  // Every DamagedStore starts from the same freshly written store, whose arrays have shape (5, 3),
  // and takes its metadata snapshot before any damage.
  DamagedStore() : store_(dir_.path(), BASE_MATRIX_DTYPE, PREPARED_DATA_VERSION, FLOAT_STORAGE_DTYPE) {
    store_.write(sample_payload(5, 3, 1, {}));
    metadata_ = store_.load_metadata();
  }

  const BinaryPreparedDataStoreBase& store() const { return store_; }
  const fs::path& dir() const { return dir_.path(); }
  // Reads the snapshot, not the disk, so after edit_metadata has changed an entry this still gives
  // the file name the write produced.
  std::string file_of(const std::string& key) const { return metadata_["datasets"][key]["file"].get<std::string>(); }
  std::string benchmark_file(const std::string& name) const {
    return metadata_["benchmark_dict"][name]["file"].get<std::string>();
  }
  // Joins the store directory with the snapshot's file name, so it points at the original file
  // even when the metadata on disk now names another path.
  fs::path path_of(const std::string& key) const { return dir_.path() / file_of(key); }

  // Replaces the first occurrence of `from` by `to` in a file.
  void edit(const fs::path& path, const std::string& from, const std::string& to) const {
    std::string bytes = read_file(path);
    auto at = bytes.find(from);
    // ASSERT_NE in a void member returns only from edit; a missing pattern fails the test, prints
    // the pattern and leaves the file unchanged.
    ASSERT_NE(at, std::string::npos) << from;
    // Every call in this file replaces bytes with a string of the same length ("False" becomes
    // "True " with a trailing space), so the header keeps its length and only the intended field
    // differs.
    bytes.replace(at, from.size(), to);
    write_file(path, bytes);
  }

  // Rewrites metadata.pkl from the current on-disk metadata, so it no longer matches the manifest;
  // faults() then also reports metadata.pkl as not matching the manifest.
  void edit_metadata(const std::function<void(Value&)>& change) const {
    Value metadata = store_.load_metadata();
    change(metadata);
    write_file(store_.metadata_path(), pickle_dumps(metadata));
  }

 private:
  // Declared before store_, so the directory exists before store_ is constructed from its path.
  TempDir dir_;
  BinaryPreparedDataStoreBase store_;
  Value metadata_;
};

struct DatasetFault {
  const char* name;
  std::string key;  // the dataset (or benchmark) the error names
  std::function<void(const DamagedStore&)> damage;
  // Called only after damage, so reasons that quote a size read the damaged file.
  std::function<std::string(const DamagedStore&)> reason;
};

// Every damage of one dataset or series that a load reports, with its reason.
std::vector<DatasetFault> dataset_faults() {
  return {
      {"truncated", "close_price",
       [](const DamagedStore& s) { fs::resize_file(s.path_of("close_price"), fs::file_size(s.path_of("close_price")) - 5); },
       [](const DamagedStore& s) {
         // With an original size of N, the file now holds N-5 bytes and the expected text is
         // "holds N-5 bytes, its header describes N".
         auto size = fs::file_size(s.path_of("close_price"));
         return "file " + s.file_of("close_price") + " holds " + std::to_string(size) + " bytes, its header describes " +
                std::to_string(size + 5);
       }},
      {"longer than its header", "open_price",
       [](const DamagedStore& s) { std::ofstream(s.path_of("open_price"), std::ios::app) << "extra"; },
       [](const DamagedStore& s) {
         // Appending "extra" adds 5 bytes, so the header describes the current size minus 5.
         auto size = fs::file_size(s.path_of("open_price"));
         return "file " + s.file_of("open_price") + " holds " + std::to_string(size) + " bytes, its header describes " +
                std::to_string(size - 5);
       }},
      {"missing", "prev_close", [](const DamagedStore& s) { fs::remove(s.path_of("prev_close")); },
       [](const DamagedStore& s) { return "cannot open " + s.path_of("prev_close").string() + ": No such file or directory"; }},
      {"three bytes", "buy_price", [](const DamagedStore& s) { write_file(s.path_of("buy_price"), "\x93NU"); },
       [](const DamagedStore&) { return std::string("not a .npy file"); }},
      {"not npy", "sell_price", [](const DamagedStore& s) { write_file(s.path_of("sell_price"), std::string(200, 'x')); },
       [](const DamagedStore&) { return std::string("not a .npy file"); }},
      {"future version", "sell_price", [](const DamagedStore& s) { s.edit(s.path_of("sell_price"), "NUMPY\x01", "NUMPY\x09"); },
       [](const DamagedStore&) { return std::string("unsupported .npy format version 9.0"); }},
      {"garbled header", "rq_get_split", [](const DamagedStore& s) { s.edit(s.path_of("rq_get_split"), "'descr'", "'descx'"); },
       [](const DamagedStore&) { return std::string("unreadable .npy header"); }},
      {"float32 cells", "rq_get_dividend", [](const DamagedStore& s) { s.edit(s.path_of("rq_get_dividend"), "<f8", "<f4"); },
       [](const DamagedStore&) { return std::string("unsupported .npy element type '<f4' (expected '<f8' or '|b1')"); }},
      {"fortran order", "industry_matrix",
       [](const DamagedStore& s) { s.edit(s.path_of("industry_matrix"), "'fortran_order': False", "'fortran_order': True "); },
       [](const DamagedStore&) { return std::string("Fortran-order .npy data is not supported"); }},
      {"transposed shape", "close_price_valid",
       [](const DamagedStore& s) { s.edit(s.path_of("close_price_valid"), "(5, 3)", "(3, 5)"); },
       [](const DamagedStore& s) {
         // Swapping (5, 3) for (3, 5) keeps the cell count and the byte count, so no size check
         // catches it; only the comparison with the metadata shape does.
         return "file " + s.file_of("close_price_valid") + " holds an array of another shape than its metadata entry";
       }},
      {"bool byte 7", "can_buy_stock",
       [](const DamagedStore& s) {
         std::string bytes = read_file(s.path_of("can_buy_stock"));
         // Overwrites the fourth byte from the end with 7 and leaves the header intact, so the
         // damage shows up only when the cells are read.
         bytes[bytes.size() - 4] = 7;
         write_file(s.path_of("can_buy_stock"), bytes);
       },
       [](const DamagedStore&) { return std::string("a bool cell holds a byte other than 0 and 1"); }},
      {"file escapes the store", "close_price",
       [](const DamagedStore& s) { s.edit_metadata([](Value& m) { m["datasets"]["close_price"]["file"] = "../close.npy"; }); },
       [](const DamagedStore&) { return std::string("its file path \"../close.npy\" leaves the store directory"); }},
      {"absolute file", "close_price",
       [](const DamagedStore& s) { s.edit_metadata([](Value& m) { m["datasets"]["close_price"]["file"] = "/etc/passwd"; }); },
       [](const DamagedStore&) { return std::string("its file path \"/etc/passwd\" leaves the store directory"); }},
      {"entry shape disagrees with labels", "open_price",
       [](const DamagedStore& s) { s.edit_metadata([](Value& m) { m["datasets"]["open_price"]["shape"] = {4, 3}; }); },
       [](const DamagedStore&) { return std::string("its metadata shape does not match its row and column labels"); }},
      {"entry dtype disagrees with file", "open_price",
       [](const DamagedStore& s) { s.edit_metadata([](Value& m) { m["datasets"]["open_price"]["dtype"] = "bool"; }); },
       [](const DamagedStore& s) { return "file " + s.file_of("open_price") + " holds other cells than its metadata dtype bool"; }},
      {"entry without index", "open_price",
       [](const DamagedStore& s) { s.edit_metadata([](Value& m) { m["datasets"]["open_price"].erase("index"); }); },
       [](const DamagedStore&) { return std::string("its metadata entry has no valid \"index\""); }},
      {"entry not a map", "open_price",
       [](const DamagedStore& s) { s.edit_metadata([](Value& m) { m["datasets"]["open_price"] = 5; }); },
       [](const DamagedStore&) { return std::string("its metadata entry has no valid \"file\""); }},
      {"benchmark truncated", "000852",
       [](const DamagedStore& s) { fs::resize_file(s.dir() / s.benchmark_file("000852"), 130); },
       [](const DamagedStore& s) { return "file " + s.benchmark_file("000852") + " holds 130 bytes, its header describes 168"; }},
  };
}

// Keys starting with "000" are benchmark codes such as "000852". For "close_price" the text is
// `dataset "close_price" cannot be loaded: ` followed by the reason.
std::string fault_text(const DatasetFault& fault, const DamagedStore& store) {
  std::string subject = std::string(fault.key).starts_with("000") ? "benchmark" : "dataset";
  return subject + " \"" + fault.key + "\" cannot be loaded: " + fault.reason(store);
}

TEST(StoreFaultTest, DamagedDataFilesAreNamedWithTheirReason) {
  for (const auto& fault : dataset_faults()) {
    // Both load paths must report the same text. A fresh store is built for each pass because
    // every damage is destructive.
    for (bool mmap : {true, false}) {
      SCOPED_TRACE(std::string(fault.name) + (mmap ? " mapped" : " read"));
      DamagedStore store;
      fault.damage(store);
      bool nested = expect_error<VelmoraError>(
          [&] { store.store().load(std::nullopt, std::nullopt, std::nullopt, mmap); }, fault_text(fault, store));
      EXPECT_TRUE(nested);
    }
  }
}

// Fortran order only changes the layout of two or more dimensions: a one-dimensional series flagged so (as
// some writers flag it) holds the same cells and loads.
TEST(StoreFaultTest, AOneDimensionalSeriesInFortranOrderLoads) {
  DamagedStore store;
  // Uses the first benchmark code of BENCHMARK_INDEX_CODES, whose file is one-dimensional.
  const std::string name = BENCHMARK_INDEX_CODES.begin()->first;
  store.edit(store.dir() / store.benchmark_file(name), "'fortran_order': False", "'fortran_order': True ");
  auto loaded = store.store().load();
  ASSERT_TRUE(loaded.has_value());
  const auto expected = sample_payload(5, 3, 1, {});
  // The expected values come from a second sample_payload call with the same arguments as the one
  // the constructor wrote.
  EXPECT_EQ(loaded->data.benchmark_dict()->at(name).values(), expected.data.benchmark_dict()->at(name).values());
}

// Needs an exact match of a whole entry, not a prefix.
bool lists(const std::vector<std::string>& faults, const std::string& text) {
  return std::find(faults.begin(), faults.end(), text) != faults.end();
}

TEST(StoreFaultTest, FaultsListsEveryHeaderAndMetadataDamage) {
  {
    DamagedStore sound;
    // A sound store must list nothing, so any entry later in the loop comes from the damage.
    EXPECT_EQ(sound.store().faults(), std::vector<std::string>{});
  }
  for (const auto& fault : dataset_faults()) {
    if (std::string(fault.name) == "bool byte 7") continue;  // a cell, not a header: faults() reads no cells
    SCOPED_TRACE(fault.name);
    DamagedStore store;
    fault.damage(store);
    auto found = store.store().faults();
    // The damage must appear among the listed entries; other entries, such as manifest mismatches,
    // may sit beside it.
    EXPECT_TRUE(lists(found, fault_text(fault, store))) << ::testing::PrintToString(found);
  }
}

TEST(StoreFaultTest, FaultsListsEveryFaultNotOnlyTheFirst) {
  DamagedStore store;
  const std::string close = store.file_of("close_price");
  const auto close_size = fs::file_size(store.path_of("close_price"));
  // Truncates by 8 bytes, so both the manifest size check and the npy header check disagree with
  // the file.
  fs::resize_file(store.path_of("close_price"), close_size - 8);
  fs::remove(store.path_of("open_price"));
  // Adds a fourth column label while the entry's shape stays (5, 3), so only the
  // shape-against-labels check fails and sell_price's file is untouched.
  store.edit_metadata([](Value& m) { m["datasets"]["sell_price"]["columns"].push_back("999999"); });

  const std::vector<std::string> found = store.store().faults();
  // These entries are checked by prefix only; the metadata.pkl entry stops at ": ", so whatever
  // detail follows is not pinned.
  std::vector<std::string> expected_manifest = {
      "store file metadata.pkl does not match the manifest: ",
      "store file " + close + " does not match the manifest: size " + std::to_string(close_size - 8) + ", expected " +
          std::to_string(close_size),
      "store file " + store.file_of("open_price") + " does not match the manifest: cannot open " +
          store.path_of("open_price").string() + ": No such file or directory",
  };
  for (const auto& text : expected_manifest) {
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const std::string& f) { return f.starts_with(text); }))
        << text << "\n" << ::testing::PrintToString(found);
  }
  for (const auto& text : {
           "dataset \"close_price\" cannot be loaded: file " + close + " holds " + std::to_string(close_size - 8) +
               " bytes, its header describes " + std::to_string(close_size),
           "dataset \"open_price\" cannot be loaded: cannot open " + store.path_of("open_price").string() +
               ": No such file or directory",
           std::string("dataset \"sell_price\" cannot be loaded: its metadata shape does not match its row and column labels"),
       }) {
    EXPECT_TRUE(lists(found, text)) << text << "\n" << ::testing::PrintToString(found);
  }
  // Six entries: three manifest mismatches (metadata.pkl, close_price, open_price) and three
  // dataset faults.
  EXPECT_EQ(found.size(), 6u) << ::testing::PrintToString(found);
  // verify throws on the same store whose faults() is not empty.
  EXPECT_THROW(store.store().verify(), VelmoraError);
}

TEST(StoreFaultTest, FaultsOfAStoreWithoutManifestOrMetadata) {
  {
    DamagedStore store;
    fs::remove(store.store().manifest_path());
    // With the manifest gone, faults() returns this one entry and lists neither the metadata nor
    // any dataset.
    EXPECT_EQ(store.store().faults(), std::vector<std::string>{"the store manifest is missing or unreadable"});
    // Valid JSON whose "files" is not a list is reported exactly like a missing manifest.
    write_file(store.store().manifest_path(), "{\"files\": 3}");
    EXPECT_EQ(store.store().faults(), std::vector<std::string>{"the store manifest is missing or unreadable"});
  }
  {
    DamagedStore store;
    // "not a pickle" is 12 bytes, hence "size 12" in the manifest mismatch below.
    write_file(store.store().metadata_path(), "not a pickle");
    auto found = store.store().faults();
    // Two entries only, the manifest mismatch first and then the unreadable metadata; no dataset
    // is checked once the metadata cannot be read.
    ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
    EXPECT_TRUE(found[0].starts_with("store file metadata.pkl does not match the manifest: size 12"));
    EXPECT_TRUE(found[1].starts_with("store metadata " + store.store().metadata_path().string() + " is unreadable: "));
  }
  {
    TempDir empty;
    BinaryPreparedDataStoreBase store(empty.path(), BASE_MATRIX_DTYPE, PREPARED_DATA_VERSION, FLOAT_STORAGE_DTYPE);
    // An empty directory yields both messages, manifest first and metadata second.
    EXPECT_EQ(store.faults(), (std::vector<std::string>{"the store manifest is missing or unreadable",
                                                        "store metadata " + store.metadata_path().string() + " is missing"}));
  }
}

TEST(StoreFaultTest, BrokenMetadataIsRefusedWithItsPath) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  // The first byte of "not a pickle" is 'n' (0x6e), which is not an allowed opcode, so reading
  // fails at byte 0. An empty file never reaches STOP, a pickled list is not a map, and "datasets"
  // set to a list is refused as an entry.
  const Case cases[] = {
      {"text", "not a pickle",
       "pickle opcode unknown (0x6e) is not allowed: only dict, list, tuple, str, int, float, bool and None can be read at byte 0"},
      {"empty", "", "pickle data ends without STOP"},
      {"a list", pickle_dumps(Value::array({1, 2})), "it does not hold a map"},
      {"datasets not a map", pickle_dumps(Value::object({{"datasets", Value::array()}})),
       "its metadata entry has no valid \"datasets\""},
  };
  for (const auto& c : cases) {
    DamagedStore store;
    write_file(store.store().metadata_path(), c.bytes);
    expect_error<VelmoraError>([&] { store.store().load(); },
                               "store metadata " + store.store().metadata_path().string() + " is unreadable: " + c.reason);
  }

  // A torn metadata file (half of it) is refused too, as a truncated frame.
  DamagedStore store;
  std::string bytes = read_file(store.store().metadata_path());
  // Keeps the first half of the pickle bytes, so the frame it starts is cut short.
  write_file(store.store().metadata_path(), bytes.substr(0, bytes.size() / 2));
  // load_metadata on its own reports the same path-prefixed error that load does.
  bool nested = expect_error<VelmoraError>([&] { store.store().load_metadata(); },
                                           "store metadata " + store.store().metadata_path().string() +
                                               " is unreadable: pickle frame is truncated at byte 2");
  EXPECT_TRUE(nested);
}

TEST(StoreFaultTest, MetadataThatWouldRunCodeIsRefusedAndNothingRuns) {
  DamagedStore store;
  fs::path marker = store.dir() / "pwned";
  // The script pickles a map whose "meta" value, once unpickled, would run a shell command that
  // creates the marker file. It prints the byte offset of the STACK_GLOBAL opcode that such a call
  // needs.
  std::string script = R"PY(
import os, pickle, pickletools, sys
class Attack:
    def __reduce__(self):
        return (os.system, ("touch " + sys.argv[2],))
data = pickle.dumps({"version": 1, "datasets": {}, "meta": Attack()}, protocol=5)
open(sys.argv[1], "wb").write(data)
print(next(pos for op, arg, pos in pickletools.genops(data) if op.name == "STACK_GLOBAL"), end="")
)PY";
  std::string offset;
  // run_python must exit with 0 and fills offset with the printed position, which the expected
  // error quotes.
  ASSERT_EQ(testing::run_python(script, {store.store().metadata_path().string(), marker.string()}, offset), 0);
  expect_error<VelmoraError>([&] { store.store().load(); },
                             "store metadata " + store.store().metadata_path().string() +
                                 " is unreadable: pickle opcode STACK_GLOBAL (0x93) is not allowed: only dict, list, "
                                 "tuple, str, int, float, bool and None can be read at byte " + offset);
  // The marker's absence shows that the loader stopped at the refused opcode and never ran the
  // call.
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace velmora::backtest
