#pragma once

// A factor service that already holds some factors as date × instrument matrices hands them to the build
// as they are: the build asks factor_matrix() first and queries get_factors() only for the factors it
// answers nothing for. A service implements it beside FactorService:
//
//   class MyService : public FactorService, public MatrixSource { ... };
//
// The matrix a source answers must be the one the build would make from the service's get_factors answer
// for the same factor and dates, so that a store does not depend on which of the two was used.

#include <optional>
#include <string>

#include "velmora/backtest/prepare_export.h"
#include "velmora/backtest/wide_matrix.h"

namespace velmora::backtest {

class VELMORA_PREPARE_EXPORT MatrixSource {
 public:
  virtual ~MatrixSource();

  // The values of `factor` over [start_date, end_date] ("YYYY-MM-DD"; an absent bound is open): rows
  // ("YYYYMMDD") and columns (instrument keys) that hold at least one value, both ascending; the empty
  // matrix when the factor holds no value there. Nothing when the factor is not held as a matrix.
  virtual std::optional<WideMatrix> factor_matrix(const std::string& factor,
                                                  const std::optional<std::string>& start_date,
                                                  const std::optional<std::string>& end_date) const = 0;
};

}  // namespace velmora::backtest
