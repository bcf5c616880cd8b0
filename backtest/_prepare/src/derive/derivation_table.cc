#include "derive/derivation_table.h"

namespace velmora::backtest {

// The vocabulary's list of base matrices is the derivation table's: it is defined beside the table so that
// the vocabulary, which the table reads, does not read the table in turn.
const OrderedMap<std::string> BASE_MATRIX_DTYPE = [] {
  OrderedMap<std::string> dtype;
  for (const auto& row : derive::DERIVATION_TABLE) dtype.set(std::string(row.key), std::string(row.dtype));
  return dtype;
}();

}  // namespace velmora::backtest
