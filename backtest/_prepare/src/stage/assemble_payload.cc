/*
 * Builds a payload's meta from the range and component names. It also builds the payload itself
 * from the derived base matrices, the component masks filed under their dataset keys and the
 * benchmark series. Assembling the meta stamps the current local time under the caller's key, so
 * two assemblies of the same inputs differ in that entry.
 */
#include "stage/payload_stage.h"
#include "velmora/backtest/dates.h"
#include "velmora/backtest/store_helpers.h"
#include "velmora/backtest/vocabulary.h"

namespace velmora::backtest::stage {

Value assemble_meta(const BuildRange& range, const std::vector<std::string>& component_names,
                    const std::string& meta_time_key) {
  Value component_dataset_keys = Value::object();
  // Repeated component names get one dataset key entry, while component_names is stored as given,
  // repeats included.
  for (const auto& name : component_names)
    if (!component_dataset_keys.contains(name)) component_dataset_keys[name] = component_dataset_key(name);

  Value meta = Value::object();
  meta["start_date"] = range.start();
  meta["end_date"] = range.end();
  meta["ddb_start"] = range.ddb_start();
  meta["ddb_end"] = range.ddb_end();
  meta["component_names"] = component_names;
  meta["component_dataset_keys"] = std::move(component_dataset_keys);
  meta[PERMISSION_RULE_KEY] = PERMISSION_RULE;
  // The key comes from the caller; the value is the time of this call.
  meta[meta_time_key] = local_iso_timestamp();
  return meta;
}

Payload assemble_payload(const BuildRange& range, const MatrixMap& data, const MatrixMap& component_matrices,
                         const BenchmarkDict& benchmark_dict, const std::vector<std::string>& component_names,
                         const std::string& meta_time_key) {
  Payload payload;
  payload.version = PREPARED_DATA_VERSION;
  for (const auto& [key, matrix] : data) payload.data.set_matrix(key, matrix);
  // Masks are stored under component_dataset_key(name), the same keys the meta lists in
  // component_dataset_keys.
  for (const auto& [name, mask] : component_matrices) payload.data.set_matrix(component_dataset_key(name), mask);
  payload.data.set_benchmark_dict(benchmark_dict);
  payload.meta = assemble_meta(range, component_names, meta_time_key);
  return payload;
}

}  // namespace velmora::backtest::stage
