/*
 * Defines MatrixSource's destructor out of line, as the default.
 */
#include "velmora/backtest/matrix_source.h"

namespace velmora::backtest {

MatrixSource::~MatrixSource() = default;

}  // namespace velmora::backtest
