#include "derive/base_matrices.h"

#include "derive/derivation_table.h"
#include "derive/kernels.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest::derive {

MatrixMap base_matrices(const MatrixMap& source) {
  // The required sources are looked up before any arithmetic, so that the first absent one in their order
  // is the one reported; the optional ones are looked up by the first matrix that reads them.
  for (const auto& name : REQUIRED_FACTOR_NAMES) source_entry(source, name);
  MatrixMap result;
  for (const BaseMatrixRow& row : DERIVATION_TABLE) {
    result.set(std::string(row.key),
               row.kept_as_read ? source_entry(source, row.reads[0]) : row.kernel(row, source));
  }
  return result;
}

}  // namespace velmora::backtest::derive
