#pragma once

// The check an update runs on the rows it wrote, before its metadata becomes the store's. The check stands
// beside the update, not beneath it: whoever runs the update hands the check in.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velmora/backtest/check_result.h"
#include "velmora/value.h"

namespace velmora::backtest::update {

// Makes the `before_switch` of a store write: it checks the files the new metadata names, from `from`
// ("YYYYMMDD") on, into `result`, and refuses the switch by throwing when `strict` and the check finds an
// error. REQUIRES of the function made: `store_dir` and `result` outlive it.
using NewRowsCheck = std::function<std::function<void(const Value& metadata)>(
    const std::filesystem::path& store_dir, std::string from, bool strict, std::optional<StoreCheck>& result)>;

}  // namespace velmora::backtest::update
