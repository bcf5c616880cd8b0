#pragma once

// A report on a store that a person opens in a browser and understands in a minute: one self-contained HTML
// page (no network, no script, no external style; the charts are inline SVG). In this order:
//   summary      the check's counts, by rule, and its notes
//   findings     the worst findings (errors first, a few of each rule), with their evidence
//   coverage     instruments with a close per day
//   membership   members per index per day
//   trading      instruments suspended, closing at limit-up and at limit-down per day
//   gaps         the share of missing values by dataset and month (not the sparse events and masks)
//   benchmarks   each benchmark's cumulative return
//   facts        range, datasets with shapes and filled shares, benchmarks, components, permission rule,
//                update basis, bytes on disk, last update
// Each panel is a <section> with that id. Reads the store (as check_store and store_info do); never writes it.

#include <cstddef>
#include <filesystem>
#include <string>

#include "velmora/backtest/prepare_export.h"

namespace velmora::backtest {

// Findings the report lists, at most REPORT_FINDINGS_PER_RULE of each rule; the summary counts them all.
inline constexpr std::size_t REPORT_FINDINGS = 20;
inline constexpr std::size_t REPORT_FINDINGS_PER_RULE = 3;

// The page for the store in `store_dir`. Throws as check_store does.
VELMORA_PREPARE_EXPORT std::string store_report_html(const std::filesystem::path& store_dir);

// Writes the page to `out` (replacing it). Throws VelmoraError naming `out` when it cannot be written.
VELMORA_PREPARE_EXPORT void write_store_report(const std::filesystem::path& store_dir,
                                               const std::filesystem::path& out);

}  // namespace velmora::backtest
