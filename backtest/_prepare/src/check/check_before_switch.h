#pragma once

// The check of a writer's new rows, run on the files it wrote before its metadata becomes the store's, so
// that a strict writer can refuse rows that break the market's rules and leave the store as it was.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velmora/backtest/store_check.h"
#include "velmora/value.h"

namespace velmora::backtest::check {

// For the `before_switch` of a store write: checks the files the new metadata names from `from`
// ("YYYYMMDD") on into `result`, and throws StoreCheckError when `strict` and the check finds an error. A
// check that cannot run leaves `result` empty and lets the write go on, unless `strict`.
// REQUIRES: `store_dir` and `result` outlive the function returned.
std::function<void(const Value& metadata)> check_before_switch(const std::filesystem::path& store_dir,
                                                               std::string from, bool strict,
                                                               std::optional<StoreCheck>& result);

}  // namespace velmora::backtest::check
