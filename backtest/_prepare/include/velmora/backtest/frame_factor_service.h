#pragma once

// A factor service over frames a program holds in memory (frame_import.h): the frames are imported, with the
// import's checks, into a private factor database in a new temporary directory, and every query is answered
// as SqliteFactorService answers it on that database. The directory is removed with the service, so the
// service answers what a database imported from the same frames answers, for as long as anyone holds it.
//
//   auto service = std::make_shared<FrameFactorService>(frames, ImportOptions{});
//   for (const DataWarning& w : service->warnings()) std::cerr << "warning: " << w.message << "\n";
//   set_instance(service);

#include <filesystem>
#include <memory>
#include <vector>

#include "velmora/backtest/data_import.h"
#include "velmora/backtest/data_warnings.h"
#include "velmora/backtest/frame_import.h"
#include "velmora/backtest/prepare_export.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora::backtest {

class VELMORA_PREPARE_EXPORT FrameFactorService : public FactorService {
 public:
  // Throws as import_frames_or_refuse does: DataWarningsError for frames with any problem unless
  // options.skip_bad (options.dry_run is ignored: the frames are always imported); VelmoraError when the
  // temporary directory cannot be made.
  FrameFactorService(const std::vector<Frame>& frames, const ImportOptions& options);
  ~FrameFactorService() override;
  FrameFactorService(const FrameFactorService&) = delete;
  FrameFactorService& operator=(const FrameFactorService&) = delete;

  // The import's report: problems kept out under skip_bad, notes on what was converted or left out.
  const ImportReport& report() const { return report_; }
  // The report as data warnings (import_warnings).
  const std::vector<DataWarning>& warnings() const { return warnings_; }
  // The private database.
  const std::filesystem::path& database() const { return database_.path(); }

  std::optional<QueryTable> get_factors(const FactorSelection& factor, const std::optional<std::string>& start_date,
                                        const std::optional<std::string>& end_date) override;
  void get_factors_by_factor(const std::vector<std::string>& names, const std::optional<std::string>& start_date,
                             const std::optional<std::string>& end_date,
                             const std::function<void(QueryTable piece)>& consume) override;
  void read_ahead(const std::vector<std::string>& names, const std::optional<std::string>& start_date,
                  const std::optional<std::string>& end_date) override;
  void forget_read_ahead() override;
  std::optional<QueryTable> get_index_daily(const std::vector<std::string>& order_book_ids,
                                            const std::optional<std::string>& start_date,
                                            const std::optional<std::string>& end_date) override;

 private:
  // The temporary directory, removed last: its owner is the first member, destroyed after the database.
  struct Directory {
    std::filesystem::path path;
    ~Directory();
  };
  Directory directory_;
  ImportReport report_;
  std::vector<DataWarning> warnings_;
  SqliteFactorService database_;
};

}  // namespace velmora::backtest
