#pragma once

// Columns that a scan read in parts, joined as one read would have made them, and put in date order.

#include <cstddef>
#include <optional>
#include <vector>

#include "velmora/column.h"

namespace velmora::sqlite_io {

// A column of `rows` missing cells of `type` (a float64 column of NaN for any kind without its own).
Column missing_column(ColumnType type, std::size_t rows);

// Consecutive parts of one column as one column of the kind one builder fed every row would have chosen;
// nothing when that builder would have mixed kinds (a variant column).
std::optional<Column> unify(const std::vector<Column>& parts);

// Row positions that put the rows in ascending date order, keeping the order of rows of one date; empty
// when they are in that order already.
std::vector<std::size_t> date_order(const Column& dates);

}  // namespace velmora::sqlite_io
