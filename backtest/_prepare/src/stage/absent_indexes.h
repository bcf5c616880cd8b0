#pragma once

// The indexes a store holds no member of: those the user has no data for. Either the service answered the
// index as "no member" (rows of 0 only), or the user declared it absent when building the store; a declared
// index is not read at all, and its mask is the close's shape without a member. The store says so once, in
// its meta: "absent_indexes" lists every index without a member, "declared_absent_indexes" those declared,
// each in the order of "component_names". Every write of the metadata (a build, each road of an update)
// puts both lists afresh; an update keeps the declaration of the store it extends.

#include <string>
#include <vector>

#include "velmora/backtest/source_data.h"
#include "velmora/backtest/wide_matrix.h"
#include "velmora/value.h"

namespace velmora::backtest::stage {

inline constexpr const char* ABSENT_INDEXES_KEY = "absent_indexes";
inline constexpr const char* DECLARED_ABSENT_KEY = "declared_absent_indexes";

// True when `mask` has a member on some day: a true cell of a bool mask, a value other than 0 of a float
// one (a stored mask holds 1.0 or NaN). A matrix without cells has none.
bool mask_has_member(const WideMatrix& mask);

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

// Put a list into `meta`: the indexes without a member, and those declared absent.
void record_absent_indexes(Value& meta, const std::vector<std::string>& absent);
void record_declared_absent(Value& meta, const std::vector<std::string>& declared);

// The lists `meta` carries; empty when it carries none (a store written before the lists) or a damaged one.
std::vector<std::string> stored_absent_indexes(const Value& meta);
std::vector<std::string> stored_declared_absent(const Value& meta);
// The declared list of a store's whole metadata (its "meta").
std::vector<std::string> store_declared_absent(const Value& metadata);

}  // namespace velmora::backtest::stage
