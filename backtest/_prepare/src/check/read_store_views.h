#pragma once

// The check and the facts of a store already read, so that a report reads the store once for both.

#include <filesystem>
#include <string>

#include "check/checked_store.h"
#include "velmora/backtest/store_check.h"
#include "velmora/backtest/store_info.h"

namespace velmora::backtest::check {

// check_store over `store`, reporting from `from` ("YYYYMMDD"; empty: every day).
StoreCheck check_read_store(const CheckedStore& store, const std::string& from);

// store_info over `store`, read from `store_dir`.
StoreInfo info_of_read_store(const CheckedStore& store, const std::filesystem::path& store_dir);

}  // namespace velmora::backtest::check
