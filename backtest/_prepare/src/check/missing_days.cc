/*
 * Walks the close's dates and the dataset's row dates together, as a merge of two sorted lists.
 * Each close date up to the dataset's last row that the dataset lacks gets a finding.
 */
#include "check/missing_days.h"

#include "check/day_rules.h"
#include "messages/check.h"

namespace velmora::backtest::check {

void check_missing_days(const std::string& key, const WideMatrix& matrix, const WideMatrix& close,
                        FindingList& findings) {
  if (sparse_by_nature(key) || key == "close_price" || matrix.rows() == 0) return;
  const auto& days = close.row_labels().names();
  const auto& rows = matrix.row_labels().names();
  // Safe because empty matrices returned above. Close dates past this are the short-dataset
  // rule's.
  const std::string& last = rows.back();
  std::size_t r = 0;
  for (std::size_t d = 0; d < days.size() && days[d] <= last; ++d) {
    while (r < rows.size() && rows[r] < days[d]) ++r;
    if (r < rows.size() && rows[r] == days[d]) continue;
    findings.add({"dataset_day_empty", CheckSeverity::error, days[d], "", key, {}, "", messages::DATASET_DAY_MISSING});
  }
}

}  // namespace velmora::backtest::check
