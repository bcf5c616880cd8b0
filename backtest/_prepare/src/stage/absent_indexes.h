#pragma once

// Indexes declared absent: required indexes the user has no data for and named when building the store. A
// declared index is not read at all; its mask is the close's shape without a member. The store remembers
// the declaration in its meta ("declared_absent_indexes", in the order of "component_names"; left out when
// none is declared), every write of the metadata puts it afresh, and an update keeps that of the store it
// extends, so that a declared index is never read until a build without the declaration.

#include <string>
#include <vector>

#include "velmora/backtest/source_data.h"
#include "velmora/backtest/wide_matrix.h"
#include "velmora/value.h"

namespace velmora::backtest::stage {

inline constexpr const char* DECLARED_ABSENT_KEY = "declared_absent_indexes";

// The indexes `asked` declares absent, each once, in the order of get_component_factor_names(). Throws
// ValueError (messages::not_declarable) when one is not an index every build reads.
std::vector<std::string> declarable_absent(const std::vector<std::string>& asked);

// `names` without those in `left_out`, in order.
std::vector<std::string> without_names(const std::vector<std::string>& names,
                                       const std::vector<std::string>& left_out);

// The masks of `names` in their order: those of `declared` without a member, shaped like `close`, the
// others as `read` holds them (left out where it holds none).
MatrixMap with_absent_masks(const MatrixMap& read, const std::vector<std::string>& names,
                            const std::vector<std::string>& declared, const WideMatrix& close);

// Puts the declaration into `meta` (a meta written afresh); nothing when `declared` is empty, so that the
// meta of a store without a declaration is as it always was.
void record_declared_absent(Value& meta, const std::vector<std::string>& declared);

// The declaration `meta` carries; empty when it carries none or a damaged one.
std::vector<std::string> stored_declared_absent(const Value& meta);
// The declaration of a store's whole metadata (its "meta").
std::vector<std::string> store_declared_absent(const Value& metadata);

}  // namespace velmora::backtest::stage
