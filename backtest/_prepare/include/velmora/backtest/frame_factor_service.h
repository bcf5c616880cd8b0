#pragma once

// A factor service over frames a program holds in memory (frame_import.h), with the import's checks: it
// answers what a factor database imported from the same frames answers, for as long as anyone holds it.
// A wide frame of numbers whose factor no other frame gives is held as the factor's matrix, checked as the
// import checks it, and handed to the build as it is (MatrixSource); a long or bars frame of numbers whose
// factors no other frame gives is pivoted once into its factors' matrices the same way. The other frames
// (index quotes, memberships, frames with a problem or text values) are imported into a private factor
// database in a new temporary directory, removed with the service, and queried as SqliteFactorService
// queries it.
//
//   auto service = std::make_shared<FrameFactorService>(frames, ImportOptions{});
//   for (const DataWarning& w : service->warnings()) std::cerr << "warning: " << w.message << "\n";
//   set_instance(service);

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/backtest/data_import.h"
#include "velmora/backtest/data_warnings.h"
#include "velmora/backtest/frame_import.h"
#include "velmora/backtest/matrix_source.h"
#include "velmora/backtest/prepare_export.h"
#include "velmora/backtest/wide_matrix.h"
#include "velmora/sqlite_factor_service.h"

namespace velmora::backtest {

class VELMORA_PREPARE_EXPORT FrameFactorService : public FactorService, public MatrixSource {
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
  // The private database: the frames that are not held as matrices.
  const std::filesystem::path& database() const { return database_.path(); }

  // A factor held as a matrix, over the dates asked for (MatrixSource); nothing for the others.
  std::optional<WideMatrix> factor_matrix(const std::string& factor, const std::optional<std::string>& start_date,
                                          const std::optional<std::string>& end_date) const override;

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
  // A factor held as a matrix: every date of its frame by its instruments' keys, and the id of each key.
  struct HeldFactor {
    WideMatrix matrix;
    std::vector<std::string> ids;
  };
  // The frames not held as matrices imported into `directory`/frames.db, the others into `held`; the
  // report through `report`, the database's path answered. Throws as import_frames_or_refuse does.
  static std::filesystem::path imported(const std::filesystem::path& directory, const std::vector<Frame>& frames,
                                        ImportOptions options, ImportReport& report,
                                        std::map<std::string, HeldFactor>& held);
  // The answers of get_factors for factors held as matrices: their values as rows, as the database answers
  // them, after the database's answer for the other factors.
  std::optional<QueryTable> with_held_rows(std::optional<QueryTable> answer, const std::vector<std::string>& names,
                                           const std::optional<std::string>& start_date,
                                           const std::optional<std::string>& end_date) const;

  Directory directory_;
  ImportReport report_;
  std::vector<DataWarning> warnings_;
  std::map<std::string, HeldFactor> held_;
  SqliteFactorService database_;
};

}  // namespace velmora::backtest
