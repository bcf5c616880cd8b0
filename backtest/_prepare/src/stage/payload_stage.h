#pragma once

// The stages of making a payload over a BuildRange, which a build and an update share: the reads of the
// factor sources (one batch with single reads where it falls short, or one read per factor), the meta of a
// payload, and the way from sources to a payload (the membership check, the derivation, the assembly and
// the update basis). GroupPreparedDataBuilder runs them over its range.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "velmora/backtest/build_range.h"
#include "velmora/backtest/payload.h"
#include "velmora/backtest/source_data.h"
#include "velmora/value.h"

namespace velmora::backtest::stage {

// Called on the reading thread as each read of a build is over (velmora/backtest/step_progress.h): an
// exception it throws ends the reads as their own failure, never as a read's.
using ReadDone = std::function<void()>;

// The ten source matrices and the masks of `component_names` over `range`, read as a batch (`incremental`)
// or factor by factor; no benchmark series. The indexes of `declared_absent` are not read: their masks have
// no member, shaped like the close (absent_indexes.h). `read_done` is called once per factor read, the
// failed reads of components included: as each single read is over, and for a batch as each factor is
// taken from its answer (or read on its own).
SourceData read_factor_sources(const BuildRange& range, bool incremental,
                               const std::vector<std::string>& component_names,
                               const std::vector<std::string>& declared_absent = {}, const ReadDone& read_done = {});

// Everything a build over `range` reads: the factor sources and masks of get_component_factor_names() (those
// of `declared_absent` without a read), then the benchmark series; `read_done` as read_factor_sources
// calls it, and once more after the benchmark series.
SourceData read_source_data(const BuildRange& range, bool incremental,
                            const std::vector<std::string>& declared_absent = {}, const ReadDone& read_done = {});

// How many times read_source_data calls `read_done` when the indexes of `declared_absent` are not read:
// one per factor of BUILD_INPUT_NAMES, one per component read, one for the benchmark series.
std::size_t planned_reads(const std::vector<std::string>& declared_absent);

// The meta of a payload over `range` listing `component_names`, the time of this call under `meta_time_key`.
Value assemble_meta(const BuildRange& range, const std::vector<std::string>& component_names,
                    const std::string& meta_time_key);

// The payload of the base matrices `data`, the masks and the benchmark series, meta by assemble_meta.
Payload assemble_payload(const BuildRange& range, const MatrixMap& data, const MatrixMap& component_matrices,
                         const BenchmarkDict& benchmark_dict, const std::vector<std::string>& component_names,
                         const std::string& meta_time_key);

// The payload of `read` over `range`: throws ValueError (messages::missing_components) naming, in order, each
// of `read.component_names` without a mask, before anything is derived; else the base matrices derived from
// `read.source`, assembled with the masks and benchmarks, meta time under `meta_time_key`, and the update
// basis of the sources.
Payload payload_from_sources(const BuildRange& range, const SourceData& read, const std::string& meta_time_key);

// A whole build over `range`: ValueError when its start is after its end; then the reads, as an
// interruptible run, and payload_from_sources; the meta carries the service's change mark taken before the
// reads (change_mark_meta.h). The indexes of `declared_absent` are not read (absent_indexes.h); `read_done`
// is called as read_source_data calls it.
Payload build_payload(const BuildRange& range, bool incremental, const std::string& meta_time_key,
                      const std::vector<std::string>& declared_absent = {}, const ReadDone& read_done = {});

}  // namespace velmora::backtest::stage
