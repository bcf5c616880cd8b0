#include "source/source_reads.h"
#include "stage/absent_indexes.h"
#include "stage/payload_stage.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/factor_service.h"
#include "velmora/interruption.h"

namespace velmora::backtest {

namespace {
// Tells the service which single-factor reads follow, so that it can read them in one pass, and lets it drop
// what it still holds when the reads are over. Announcing is only a hint: when it fails, every read goes to
// the service as usual and reports its own errors.
class ReadAheadScope {
 public:
  ReadAheadScope(const std::vector<std::string>& names, const std::optional<std::string>& start,
                 const std::optional<std::string>& end) {
    try {
      service_ = get_instance();
      service_->read_ahead(names, start, end);
    } catch (const InterruptedError&) {
      throw;  // a stop, not a failure of the hint
    } catch (...) {
      service_.reset();
    }
  }
  ~ReadAheadScope() {
    if (!service_) return;
    try {
      service_->forget_read_ahead();
    } catch (...) {
      // nothing is left to drop that matters more than the build's own outcome
    }
  }
  ReadAheadScope(const ReadAheadScope&) = delete;
  ReadAheadScope& operator=(const ReadAheadScope&) = delete;

 private:
  std::shared_ptr<FactorService> service_;
};
}  // namespace

namespace stage {

SourceData read_factor_sources(const BuildRange& range, bool incremental,
                               const std::vector<std::string>& component_names,
                               const std::vector<std::string>& declared_absent, const ReadDone& read_done) {
  const auto done = [&read_done] {
    if (read_done) read_done();
  };
  SourceData out;
  out.component_names = component_names;
  const std::vector<std::string> read_components = without_names(component_names, declared_absent);

  if (incremental) {
    std::vector<std::string> names = BUILD_INPUT_NAMES;
    names.insert(names.end(), read_components.begin(), read_components.end());
    const MatrixMap batch = source::read_factor_batch(range, names);

    out.source.set("Close", source::batch_or_read(range, batch, "Close"));
    done();
    // Placeholders of optional factors take the close's labels.
    const WideMatrix reference = out.source.at("Close");
    out.component_matrices = with_absent_masks(
        source::component_matrices(range, read_components, &batch, &out.component_failures, read_done),
        component_names, declared_absent, reference);

    std::vector<std::pair<std::string, WideMatrix>> required;
    for (const auto& name : REQUIRED_FACTOR_NAMES) {
      if (name == "Close") continue;
      required.emplace_back(name, source::batch_or_read(range, batch, name));
      done();
    }
    for (auto& [name, matrix] : required) out.source.set(name, std::move(matrix));

    std::vector<std::pair<std::string, WideMatrix>> optional;
    for (const auto& name : OPTIONAL_FACTOR_NAMES) {
      optional.emplace_back(name, source::read_or_empty(range, name, reference, &batch));
      done();
    }
    for (auto& [name, matrix] : optional) out.source.set(name, std::move(matrix));
  } else {
    std::vector<std::string> names = REQUIRED_FACTOR_NAMES;
    names.insert(names.end(), OPTIONAL_FACTOR_NAMES.begin(), OPTIONAL_FACTOR_NAMES.end());
    names.insert(names.end(), read_components.begin(), read_components.end());
    throw_if_interrupted();  // the read-ahead swallows errors, so not inside it
    ReadAheadScope read_ahead(names, range.query_start(), range.query_end());

    for (const auto& name : REQUIRED_FACTOR_NAMES) {
      out.source.set(name, source::read_factor(range, name));
      done();
    }
    const WideMatrix reference = out.source.at("Close");

    std::vector<std::pair<std::string, WideMatrix>> optional;
    for (const auto& name : OPTIONAL_FACTOR_NAMES) {
      optional.emplace_back(name, source::read_or_empty(range, name, reference));
      done();
    }
    for (auto& [name, matrix] : optional) out.source.set(name, std::move(matrix));

    out.component_matrices = with_absent_masks(
        source::component_matrices(range, read_components, nullptr, &out.component_failures, read_done),
        component_names, declared_absent, reference);
  }
  return out;
}

SourceData read_source_data(const BuildRange& range, bool incremental,
                            const std::vector<std::string>& declared_absent, const ReadDone& read_done) {
  SourceData out = read_factor_sources(range, incremental, get_component_factor_names(), declared_absent, read_done);
  out.benchmark_dict = source::read_benchmark_dict(range);
  if (read_done) read_done();
  return out;
}

std::size_t planned_reads(const std::vector<std::string>& declared_absent) {
  return BUILD_INPUT_NAMES.size() + without_names(get_component_factor_names(), declared_absent).size() + 1;
}

}  // namespace stage

}  // namespace velmora::backtest
