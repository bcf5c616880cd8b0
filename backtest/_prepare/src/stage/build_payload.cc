#include <exception>

#include "derive/base_matrices.h"
#include "messages/workflow.h"
#include "stage/change_mark_meta.h"
#include "stage/payload_stage.h"
#include "stage/update_basis.h"
#include "velmora/backtest/dates.h"
#include "velmora/errors.h"
#include "velmora/interruption.h"

namespace velmora::backtest::stage {

Payload payload_from_sources(const BuildRange& range, const SourceData& read, const std::string& meta_time_key) {
  std::vector<std::string> missing_components;
  for (const auto& name : read.component_names)
    if (!read.component_matrices.contains(name)) missing_components.push_back(name);
  if (!missing_components.empty()) {
    ValueError missing(messages::missing_components(missing_components));
    // The first swallowed read failure of a missing component, if any, is the cause the caller gets to see.
    for (const auto& name : missing_components) {
      const std::exception_ptr* failure = read.component_failures.find(name);
      if (failure == nullptr) continue;
      try {
        std::rethrow_exception(*failure);
      } catch (...) {
        std::throw_with_nested(missing);
      }
    }
    throw missing;
  }
  MatrixMap data = derive::base_matrices(read.source);
  Payload payload = assemble_payload(range, data, read.component_matrices, read.benchmark_dict, read.component_names,
                                     meta_time_key);
  payload.update_basis = basis_of(read.source);
  return payload;
}

Payload build_payload(const BuildRange& range, bool incremental, const std::string& meta_time_key,
                      const std::vector<std::string>& declared_absent, const ReadDone& read_done) {
  require_start_not_after_end(range.start(), range.end());
  const InterruptibleRun run;
  // Taken before the reads: a change made while they run is read again by the next update.
  const std::optional<ChangeMark> mark = get_instance()->change_mark();
  Payload payload =
      payload_from_sources(range, read_source_data(range, incremental, declared_absent, read_done), meta_time_key);
  record_change_mark(payload.meta, mark);
  return payload;
}

}  // namespace velmora::backtest::stage
