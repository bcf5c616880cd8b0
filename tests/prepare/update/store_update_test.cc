// An update equals, file for file, what an incremental build over the store's start to the new end writes
// into a fresh store.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/dir_snapshot.h"
#include "support/temp_dir.h"
#include "update_fixture.h"
#include "velmora/backtest/builder.h"
#include "velmora/backtest/rebuild.h"
#include "velmora/backtest/store.h"
#include "velmora/backtest/store_update.h"
#include "velmora/backtest/store_leftovers.h"
#include "velmora/errors.h"
#include "velmora/in_memory_factor_service.h"
#include "velmora/interruption.h"

namespace velmora::backtest {
namespace {

namespace fs = std::filesystem;
using testing::MarketOptions;
using testing::store_differences;
using testing::TempDir;
using Outcome = StoreUpdate::Outcome;

constexpr const char* START = "20240102";

class StoreUpdateTest : public ::testing::Test {
 protected:
  void serve(const MarketOptions& options = {}) {
    service_->set_factor_rows(testing::market_factor_rows(options));
    service_->set_index_rows(testing::market_index_rows(options));
  }

  // An incremental build of [START, end] written into `dir`.
  static void build_into(const fs::path& dir, const std::string& end) {
    BinaryPreparedDataStore(dir).write(GroupPreparedDataBuilder(START, end).build_incremental());
  }

  StoreUpdate update(const std::string& end, std::optional<std::string> from = std::nullopt) {
    return update_store(BinaryPreparedDataStore(store_dir_), {end, std::move(from), nullptr, {}, false, 0});
  }

  // The store equals a fresh incremental build over [START, end] that keeps the components supplemented
  // into the store, and every file agrees with the manifest.
  void expect_equals_rebuild(const std::string& end) {
    TempDir fresh;
    GroupPreparedDataBuilder range(START, end);
    Payload payload = range.build_incremental();
    keep_store_components(range, BinaryPreparedDataStore(store_dir_).load_metadata(), payload);
    BinaryPreparedDataStore(fresh.path()).write(payload);
    EXPECT_EQ(store_differences(store_dir_, fresh.path()), std::vector<std::string>{});
    EXPECT_EQ(BinaryPreparedDataStore(store_dir_).faults(), std::vector<std::string>{});
  }

  void supplement(const std::string& name) {
    const Value meta = BinaryPreparedDataStore(store_dir_).load_metadata()["meta"];
    MatrixMap masks = GroupPreparedDataBuilder(meta["start_date"], meta["end_date"])._component_matrices({name});
    BinaryPreparedDataStore(store_dir_, std::vector<std::string>{name}).add_component_matrices(masks, std::vector<std::string>{name});
  }

  std::shared_ptr<InMemoryFactorService> service_ = std::make_shared<InMemoryFactorService>();
  ScopedFactorService installed_{service_};
  TempDir dir_;
  fs::path store_dir_ = dir_ / "store";
};

// One day, several days, across the first day of newly listed instruments (and the first prices of one
// that was only suspended, and the first buy price of one that only had a sell price), across a dividend
// dated on a Saturday after the old end's last close, and from a Saturday end.
TEST_F(StoreUpdateTest, EqualsAnIncrementalBuildOverTheWholeRange) {
  struct Case {
    const char* old_end;
    const char* new_end;
    std::vector<std::string> added_dates;
  };
  const Case cases[] = {
      {"20240201", "20240202", {"20240202"}},
      {"20240126", "20240202", {"20240129", "20240130", "20240131", "20240201", "20240202"}},
      {"20240202", "20240208", {"20240205", "20240206", "20240207", "20240208"}},
      {"20240113", "20240116", {"20240115", "20240116"}},
      {"20240209", "20240229", {}},
  };
  serve();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_end) + " -> " + c.new_end);
    fs::remove_all(store_dir_);
    build_into(store_dir_, c.old_end);
    StoreUpdate result = update(c.new_end);
    EXPECT_EQ(result.outcome, Outcome::extended);
    EXPECT_EQ(result.end_date, c.new_end);
    if (!c.added_dates.empty()) {
      EXPECT_EQ(result.added_dates, c.added_dates);
    }
    expect_equals_rebuild(c.new_end);
  }
}

TEST_F(StoreUpdateTest, ReportsNewInstrumentsAndReadsOnlyTheNewDatesAndTheLastQuote) {
  serve();
  build_into(store_dir_, "20240202");
  service_->clear_calls();
  StoreUpdate result = update("20240208");
  // 002222 (sell prices) and 688001 (suspension flags) were held before, in some dataset.
  EXPECT_EQ(result.added_instruments, std::vector<std::string>{"300999"});
  EXPECT_EQ(result.reread_from, "20240203");
  for (const auto& call : service_->calls()) {
    if (call.operation == FactorServiceCall::Operation::get_factors) {
      EXPECT_EQ(call.start_date, "2024-02-03");
    } else {
      // The benchmarks from the latest quote before the re-read date that every index has.
      EXPECT_LE(*call.start_date, "20240202");
      EXPECT_GE(*call.start_date, "20240126");
    }
    EXPECT_EQ(call.end_date.value_or("").substr(0, 4), "2024");
  }
}

TEST_F(StoreUpdateTest, ChainedUpdatesEqualOneBuild) {
  serve();
  build_into(store_dir_, "20240119");
  for (const char* end : {"20240124", "20240125", "20240206", "20240229"}) {
    SCOPED_TRACE(end);
    update(end);
    expect_equals_rebuild(end);
  }
}

// Rows that arrive after an update asked for their date are taken in by the next one: the update reads
// from the day after the store's last close, not from the end date it was last asked for.
TEST_F(StoreUpdateTest, ALateDayIsTakenInByTheNextUpdate) {
  MarketOptions late;
  late.factor_rows_until = "20240202";
  serve(late);
  build_into(store_dir_, "20240202");
  StoreUpdate early = update("20240207");  // run before the rows of 20240205 to 20240207 exist
  EXPECT_EQ(early.added_dates, std::vector<std::string>{});
  // A window without factor rows is no factor without a usable row (bug caught: every update before the
  // day's rows warns of all of them).
  EXPECT_TRUE(early.warnings.empty()) << early.warnings.front().message;
  serve();
  StoreUpdate next = update("20240208");
  EXPECT_EQ(next.reread_from, "20240203");
  EXPECT_EQ(next.added_dates, (std::vector<std::string>{"20240205", "20240206", "20240207", "20240208"}));
  expect_equals_rebuild("20240208");
  // Nothing new after the last close: unchanged, and the end date stays.
  EXPECT_EQ(update("20240208").outcome, Outcome::unchanged);
}

// After writing, the update checks the store from the re-read date on: closes that jump far out of their
// limits on a new day are errors of that day; nothing before the re-read date is reported.
TEST_F(StoreUpdateTest, TheUpdateChecksTheRowsItWrote) {
  MarketOptions jump;
  jump.close_shift = 1000.0;
  jump.shift_from = "20240206";
  serve(jump);
  build_into(store_dir_, "20240202");
  StoreUpdate result = update("20240208");
  ASSERT_TRUE(result.check.has_value());
  EXPECT_EQ(result.check->summary.first_date, "20240205");
  bool found = false;
  for (const auto& finding : result.check->findings) {
    if (!finding.date.empty()) {
      EXPECT_GE(finding.date, "20240205") << finding.rule << " " << finding.explanation;
    }
    found = found || (finding.severity == CheckSeverity::error && finding.date == "20240206");
  }
  EXPECT_TRUE(found) << result.check->summary.errors << " errors";
  EXPECT_FALSE(update("20240208").check.has_value());  // nothing written, nothing checked
}

// A store whose masks an older rule derived (its meta names no permission rule) has them derived again
// over its whole range, with new rows and without.
TEST_F(StoreUpdateTest, AnOldRuleStoreGetsItsPermissionsDerivedAgain) {
  serve();
  for (const char* end : {"20240202", "20240207"}) {
    SCOPED_TRACE(end);
    fs::remove_all(store_dir_);
    Payload old = GroupPreparedDataBuilder(START, "20240202").build_incremental();
    old.meta.erase(PERMISSION_RULE_KEY);
    // The old rule's answer where nothing is suspended: nothing can be bought, nothing sold.
    const WideMatrix& buy = old.data.matrix("can_buy_stock");
    old.data.set_matrix("can_buy_stock", WideMatrix::constant_like(buy, 0.0).astype(CellType::boolean));
    BinaryPreparedDataStore(store_dir_).write(old);
    StoreUpdate result = update(end);
    EXPECT_TRUE(result.permissions_rederived);
    EXPECT_EQ(result.outcome, Outcome::extended);
    EXPECT_EQ(result.end_date, end);
    expect_equals_rebuild(end);
    EXPECT_EQ(BinaryPreparedDataStore(store_dir_).load_metadata()["meta"][PERMISSION_RULE_KEY], PERMISSION_RULE);
    EXPECT_FALSE(update(end).permissions_rederived);  // once is enough
  }
}

TEST_F(StoreUpdateTest, BenchmarksGivenAsReturnsAreJoinedToo) {
  MarketOptions options;
  options.close_only_benchmarks = false;
  serve(options);
  build_into(store_dir_, "20240205");
  update("20240220");
  expect_equals_rebuild("20240220");
}

// A corrected history: closes from 20240129 on change and a dividend appears; an update from that date
// equals a rebuild over the corrected source, and one without --from does not re-read it.
TEST_F(StoreUpdateTest, FromDateTakesInCorrectedHistory) {
  serve();
  build_into(store_dir_, "20240202");
  MarketOptions corrected;
  corrected.close_shift = 0.5;
  corrected.shift_from = "20240129";
  serve(corrected);
  StoreUpdate result = update("20240207", "20240129");
  EXPECT_EQ(result.reread_from, "20240129");
  expect_equals_rebuild("20240207");

  // A correction of the last stored dates alone, without new dates.
  serve();
  fs::remove_all(store_dir_);
  build_into(store_dir_, "20240207");
  corrected.shift_from = "20240206";
  corrected.close_shift = -0.25;
  serve(corrected);
  EXPECT_EQ(update("20240207", "20240206").outcome, Outcome::extended);
  expect_equals_rebuild("20240207");

  // An instrument that only ever traded inside the re-read range is struck out: its columns go from every
  // matrix, the membership masks included (which cannot tell it from a non-member, so they are read again).
  serve();
  fs::remove_all(store_dir_);
  build_into(store_dir_, "20240202");
  MarketOptions struck;
  struck.with_short_lived = false;
  serve(struck);
  update("20240207", "20240129");
  EXPECT_FALSE(BinaryPreparedDataStore(store_dir_).load()->data.matrix("close_price").column_labels().position("601111"));
  expect_equals_rebuild("20240207");
}

// A correction that withdraws a day: the re-read range holds fewer rows than the store held from that date
// on. Without new dates the stored rows are laid out again; with them the stored rows are copied and the
// rows from the recomputed date on are overwritten, and in both no stale row survives.
TEST_F(StoreUpdateTest, ADayWithdrawnByACorrectionLeavesNoStaleRow) {
  struct Case {
    const char* new_end;
    std::size_t files_copied;
  };
  const Case cases[] = {{"20240126", 2}, {"20240129", 22}};  // the two copied have no column
  MarketOptions withdrawn;
  withdrawn.withdrawn_date = "20240123";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_end);
    serve();
    fs::remove_all(store_dir_);
    build_into(store_dir_, "20240126");
    serve(withdrawn);
    StoreUpdate result = update(c.new_end, "20240122");
    EXPECT_EQ(result.outcome, Outcome::extended);
    EXPECT_EQ(result.recomputed_from, "20240118");
    EXPECT_EQ(result.files_copied, c.files_copied);
    const Labels dates = BinaryPreparedDataStore(store_dir_).load()->data.matrix("close_price").row_labels();
    EXPECT_FALSE(dates.position("20240123"));
    EXPECT_TRUE(dates.position("20240124"));
    expect_equals_rebuild(c.new_end);
  }
}

// A correction that touches nothing but the benchmark quotes, or nothing but one membership mask, is
// written, not taken for "unchanged".
TEST_F(StoreUpdateTest, ACorrectionOfOneKindAloneIsWritten) {
  MarketOptions benchmarks_only;
  benchmarks_only.index_shift = 25.0;
  MarketOptions mask_only;
  mask_only.members_flipped = true;
  for (MarketOptions corrected : {benchmarks_only, mask_only}) {
    serve();
    fs::remove_all(store_dir_);
    build_into(store_dir_, "20240207");
    corrected.shift_from = "20240205";
    serve(corrected);
    EXPECT_EQ(update("20240207", "20240205").outcome, Outcome::extended);
    expect_equals_rebuild("20240207");
  }
}

// A store of one day (too short to bound the rows derived again by two opens) is extended by deriving
// its whole range; one of two days is extended by one.
TEST_F(StoreUpdateTest, OneDayStoresAreExtended) {
  serve();
  for (const char* end : {"20240102", "20240103"}) {
    SCOPED_TRACE(end);
    fs::remove_all(store_dir_);
    build_into(store_dir_, end);
    EXPECT_EQ(update("20240104").outcome, Outcome::extended);
    expect_equals_rebuild("20240104");
  }
}

TEST_F(StoreUpdateTest, FromTheStartReadsTheWholeRange) {
  serve();
  build_into(store_dir_, "20240202");
  StoreUpdate result = update("20240206", "20231201");
  EXPECT_EQ(result.outcome, Outcome::rebuilt);
  // A store read again in full is checked as an extended one is, from its first re-read date on.
  ASSERT_TRUE(result.check.has_value());
  EXPECT_EQ(result.check->summary.first_date, result.reread_from);
  expect_equals_rebuild("20240206");
}

TEST_F(StoreUpdateTest, AnUpdateThatAddsNothingWritesNothing) {
  serve();
  build_into(store_dir_, "20240202");
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(store_dir_)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto files = listing();
  const std::string metadata = testing::read_file(store_dir_ / "metadata.pkl");

  EXPECT_EQ(update("20240202").outcome, Outcome::unchanged);        // the store's own end
  EXPECT_EQ(update("20240204").outcome, Outcome::unchanged);        // a weekend: no rows
  StoreUpdate same = update("20240202", "20240129");                // re-read, nothing corrected
  EXPECT_EQ(same.outcome, Outcome::unchanged);
  EXPECT_EQ(same.end_date, "20240202");
  EXPECT_EQ(listing(), files);
  EXPECT_EQ(testing::read_file(store_dir_ / "metadata.pkl"), metadata);
}

TEST_F(StoreUpdateTest, AStoreWithoutUpdateBasisIsRebuiltAndSaysSo) {
  serve();
  Payload old = GroupPreparedDataBuilder(START, "20240202").build();
  old.update_basis = {};  // as an older version wrote it
  BinaryPreparedDataStore(store_dir_).write(old);
  std::vector<std::string> said;
  StoreUpdateOptions options{"20240207", std::nullopt, [&](const std::string& text) { said.push_back(text); }, {}, false, 0};
  StoreUpdate result = update_store(BinaryPreparedDataStore(store_dir_), options);
  EXPECT_EQ(result.outcome, Outcome::rebuilt);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.front(),
            "store has no update basis (written by an older version, or downloaded): rebuilding 20240102 to 20240207 "
            "in full");
  expect_equals_rebuild("20240207");
}

// Only the rows that can change are derived again: the close dates from the last stored close on (a
// dividend dated after it joins the store only now) and the two stored opens before the new ones (the
// forward return looks two opens ahead). Every file whose columns stay is its stored rows copied, then the
// new ones; a file that gains an instrument is laid out anew, and so are the derived files whose sources
// gained it.
TEST_F(StoreUpdateTest, DerivesOnlyTheRowsThatCanChange) {
  struct Case {
    const char* old_end;
    const char* new_end;
    const char* recomputed_from;
    std::size_t files_copied;  // of 12 base datasets, 5 masks and 5 basis matrices
  };
  const Case cases[] = {
      {"20240119", "20240124", "20240118", 22},  // no instrument appears
      {"20240122", "20240123", "20240119", 22},  // one day, across a weekend two opens back
      // 002222 gains a sell price: sell_price, cant_sell_stock and the stored ones that share no source
      {"20240124", "20240125", "20240123", 20},
      {"20240202", "20240209", "20240201", 1},   // new instruments everywhere but in the splits
      // the shortest store an update extends: three dates, the first one the previous close of the second;
      // two files gain an instrument and are laid out anew
      {"20240104", "20240105", "20240103", 20},
  };
  serve();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_end) + " -> " + c.new_end);
    fs::remove_all(store_dir_);
    build_into(store_dir_, c.old_end);
    StoreUpdate result = update(c.new_end);
    EXPECT_EQ(result.outcome, Outcome::extended);
    EXPECT_EQ(result.recomputed_from, c.recomputed_from);
    EXPECT_EQ(result.files_copied, c.files_copied);
    expect_equals_rebuild(c.new_end);
  }
}

// Where the kernel refuses to copy between the stored files and the new ones (the stored files live on
// another file system, reached through links in the store), the stored rows are copied through memory and
// the store equals a rebuild all the same.
TEST_F(StoreUpdateTest, StoredRowsAreCopiedThroughMemoryWhereTheKernelRefuses) {
  serve();
  build_into(store_dir_, "20240119");
  std::error_code no_shm;
  if (!fs::is_directory("/dev/shm", no_shm)) GTEST_SKIP() << "no /dev/shm to hold the stored files";
  TempDir elsewhere("/dev/shm");
  if (!testing::move_data_files_behind_links(store_dir_, elsewhere.path()))
    GTEST_SKIP() << "this kernel copies between the two file systems";
  StoreUpdate result = update("20240124");
  EXPECT_EQ(result.outcome, Outcome::extended);
  EXPECT_EQ(result.files_copied, 22u);
  expect_equals_rebuild("20240124");
}

// An interruption requested once the update has created every new file, after the last point where a file
// of the rewrite could stop it, is honoured before the new metadata: the update fails with InterruptedError
// and leaves the store byte for byte and nothing for clean to find. The moment is found through the store's
// record of the files a write creates, which the writer appends to before creating each: here a FIFO that
// this test reads, so the last file's name tells when that was (the writer then still has that file to
// write and every file to sync).
TEST_F(StoreUpdateTest, AnInterruptionWhileTheFilesAreWrittenIsHonouredBeforeTheMetadata) {
  serve();
  build_into(store_dir_, "20240119");
  const Value metadata = BinaryPreparedDataStore(store_dir_).load_metadata();
  const std::size_t files = metadata["datasets"].size() + metadata["benchmark_dict"].size() +
                            metadata["update_basis"]["sources"].size();
  const testing::DirSnapshot before = testing::snapshot_dir(store_dir_);
  const fs::path record = store_dir_ / ".pending_files";
  ASSERT_EQ(::mkfifo(record.c_str(), 0644), 0);

  std::atomic<bool> returned{false}, done{false};
  std::thread reader([&] {
    // The names of the files being replaced first, one a line, then one line per new file. The FIFO stays
    // open for reading between the writer's records: closed at an end of file, a record the writer opened
    // in that moment would be lost or end the writer with SIGPIPE.
    std::size_t lines = 0;
    const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the writer's first record
    char buffer[4096];
    while (lines < 2 * files && !returned) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) {  // no writer at the moment
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      lines += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
      if (lines == 2 * files) request_interruption();
    }
    ::close(fd);
    // Whether stopped or finished, the writer reads the record once more before removing it. Opened without
    // blocking, again and again, so that a writer which removed the record first leaves no thread waiting.
    while (!returned) {
      const int fd = ::open(record.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      if (errno != ENXIO) break;  // the record is gone
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  EXPECT_THROW(update("20240124"), InterruptedError);
  reset_interruption();
  returned = true;
  // Releases the reader from a wait on the FIFO that the update did not reach (a failure of this test).
  while (!done && fs::exists(record)) {
    ::close(::open(record.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();

  EXPECT_EQ(testing::snapshot_dir(store_dir_), before);
  EXPECT_TRUE(store_write_leftovers(store_dir_).empty());
  EXPECT_EQ(update("20240124").outcome, Outcome::extended);  // the request cleared, the update goes through
  expect_equals_rebuild("20240124");
}

// A supplemented component is read for the new dates like the built-in ones, and the store equals a
// rebuild that keeps it; a component that no longer has any row fails as such a rebuild does.
TEST_F(StoreUpdateTest, SupplementedComponentsAreUpdatedToo) {
  serve();
  build_into(store_dir_, "20240126");
  supplement(testing::SUPPLEMENTED_COMPONENT);
  for (const char* end : {"20240131", "20240209"}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(update(end).outcome, Outcome::extended);
    expect_equals_rebuild(end);
  }
  EXPECT_EQ(BinaryPreparedDataStore(store_dir_).load_metadata()["meta"]["component_names"].back(),
            testing::SUPPLEMENTED_COMPONENT);

  // Corrected history from a date: stored rows are dropped and read again, the supplemented mask's too.
  EXPECT_EQ(update("20240209", "20240205").outcome, Outcome::unchanged);
  MarketOptions corrected;
  corrected.close_shift = 0.5;
  corrected.shift_from = "20240205";
  serve(corrected);
  EXPECT_EQ(update("20240215", "20240205").outcome, Outcome::extended);
  expect_equals_rebuild("20240215");
}

// A stored file that does not match its entry fails the update naming the dataset; the store stays.
TEST_F(StoreUpdateTest, ADamagedStoredFileFailsTheUpdateAndChangesNothing) {
  serve();
  build_into(store_dir_, "20240202");
  const Value metadata = BinaryPreparedDataStore(store_dir_).load_metadata();
  const fs::path open_file = store_dir_ / metadata["datasets"]["open_price"]["file"].get<std::string>();
  fs::resize_file(open_file, fs::file_size(open_file) - 8);
  const std::string before = testing::read_file(store_dir_ / "metadata.pkl");
  try {
    update("20240209");
    ADD_FAILURE() << "no error";
  } catch (const VelmoraError& error) {
    EXPECT_NE(std::string(error.what()).find("open_price"), std::string::npos) << error.what();
  }
  EXPECT_EQ(testing::read_file(store_dir_ / "metadata.pkl"), before);
  EXPECT_FALSE(fs::exists(store_dir_ / ".pending_files"));
}

TEST_F(StoreUpdateTest, RefusesWhatItCannotDoWithoutTouchingTheStore) {
  serve();
  build_into(store_dir_, "20240202");
  const std::string metadata = testing::read_file(store_dir_ / "metadata.pkl");
  struct Case {
    std::string end_date;
    std::optional<std::string> from_date;
    std::string message;
  };
  const Case cases[] = {
      {"20240201", std::nullopt, "update end date 20240201 is before the store's end date 20240202"},
      {"2024-02-07", std::string("20240208"), "update start date 20240208 is after the end date 20240207"},
  };
  for (const auto& c : cases) {
    try {
      StoreUpdateOptions options;
      options.end_date = c.end_date;
      options.from_date = c.from_date;
      update_store(BinaryPreparedDataStore(store_dir_), options);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_THROW(update_store(BinaryPreparedDataStore(store_dir_), {"2024-13-01", std::nullopt, nullptr, {}, false}), ValueError);
  EXPECT_THROW(update_store(BinaryPreparedDataStore(dir_ / "empty"), {"20240207", std::nullopt, nullptr, {}, false}),
               ValueError);

  // A membership dataset that the metadata does not list as a component.
  Value listed = BinaryPreparedDataStore(store_dir_).load_metadata();
  supplement(testing::SUPPLEMENTED_COMPONENT);
  Value unlisted = BinaryPreparedDataStore(store_dir_).load_metadata();
  unlisted["meta"] = listed["meta"];
  BinaryPreparedDataStore(store_dir_)._write_metadata(unlisted);
  const std::string foreign = testing::read_file(store_dir_ / "metadata.pkl");
  EXPECT_THROW(update("20240207"), ValueError);
  EXPECT_EQ(testing::read_file(store_dir_ / "metadata.pkl"), foreign);
  EXPECT_NE(foreign, metadata);
}

}  // namespace
}  // namespace velmora::backtest
