#pragma once

// The update basis: the source matrices of a build that no dataset holds as read, kept in the store so that
// an update can join them with re-read rows. The limit prices are always kept (the permissions compare the
// prices with them); split coefficients, dividends and suspension flags only when the factor had data, since
// a build puts a placeholder shaped like the close matrix in place of one without data, and an update must
// know which of the two the store's range had.

#include <string>
#include <vector>

#include "velmora/backtest/source_data.h"
#include "velmora/value.h"

namespace velmora::backtest::stage {

// The factors whose source matrix a dataset holds unchanged (the derivation table's rows kept as read):
// factor name → dataset key.
std::vector<std::pair<std::string, std::string>> source_datasets();

// The required factors the basis always holds: those no dataset holds unchanged.
std::vector<std::string> basis_required_names();

// True when the store `metadata` describes carries an update basis holding every required name.
bool has_update_basis(const Value& metadata);

// True when some cell holds a value (not NaN).
bool has_value(const WideMatrix& matrix);

// The basis of a build's source map: the limit prices, and each optional factor that holds a value.
MatrixMap basis_of(const MatrixMap& source);

}  // namespace velmora::backtest::stage
