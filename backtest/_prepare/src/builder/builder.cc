// The builder's face: every stage of a build runs the library's stage of the same name over the builder's
// range (source/source_reads.h, derive/base_matrices.h, stage/payload_stage.h).

#include "velmora/backtest/builder.h"

#include "derive/base_matrices.h"
#include "messages/arguments.h"
#include "source/source_reads.h"
#include "stage/payload_stage.h"
#include "velmora/backtest/store_helpers.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/errors.h"
#include "vocabulary/argument_kinds.h"

namespace velmora::backtest {

namespace {
// Returns a reference into `value`, so the text lives only as long as the argument; any other kind
// throws TypeError naming the argument and the kind found.
const std::string& require_text(const Value& value, const char* argument) {
  if (!value.is_string())
    throw TypeError(messages::must_be_text(argument, value.type_name()));
  return value.get_ref<const std::string&>();
}

// Both dates are checked for being texts before either is normalised.
BuildRange range_of_texts(const Value& start_date, const Value& end_date) {
  // Both type checks run first, so a bad start_date is reported even when end_date is bad too.
  const std::string& start = require_text(start_date, "start_date");
  const std::string& end = require_text(end_date, "end_date");
  return BuildRange(start, end);
}
}  // namespace

// The builder holds only its range; each later read and derivation goes through range_, so these
// dates bound every call below.
GroupPreparedDataBuilder::GroupPreparedDataBuilder(const Value& start_date, const Value& end_date)
    : range_(range_of_texts(start_date, end_date)) {}

Payload GroupPreparedDataBuilder::build() const { return _build_payload(false, "created_at"); }

Payload GroupPreparedDataBuilder::build_incremental() const { return _build_payload(true, "updated_at"); }

// Null gives nothing; any other value is first written as Python's str() would, so the number
// 20240315 and the text "20240315" reach ddb_backtest_date alike.
std::optional<std::string> GroupPreparedDataBuilder::_normalize_ddb_backtest_date(const Value& date_value) {
  if (date_value.is_null()) return std::nullopt;
  return ddb_backtest_date(value_text(date_value));
}

// Unlike _normalize_ddb_backtest_date, only a text or null is accepted; null, or a text
// normalize_yyyymmdd gives no date for, yields nothing, and a readable one goes to query_date in
// canonical YYYYMMDD form.
std::optional<std::string> GroupPreparedDataBuilder::_vm_factor_date(const Value& date_value) {
  if (!date_value.is_null() && !date_value.is_string())
    throw TypeError(messages::must_be_text_or_none("date_value", date_value.type_name()));
  std::optional<std::string> canonical =
      date_value.is_null() ? std::nullopt : normalize_yyyymmdd(date_value.get_ref<const std::string&>());
  if (!canonical) return std::nullopt;
  return query_date(*canonical);
}

// Static: the conversion depends only on the table and the names, not on the builder's range.
MatrixMap GroupPreparedDataBuilder::_vm_factors_to_matrices(const QueryTable* df,
                                                            const std::vector<std::string>& names) {
  return source::factors_to_matrices(df, names);
}

WideMatrix GroupPreparedDataBuilder::_empty_like(const WideMatrix& reference, double fill_value) {
  return WideMatrix::constant_like(reference, fill_value);
}

WideMatrix GroupPreparedDataBuilder::_read_normal_factor_matrix(const std::string& name) const {
  return source::read_factor(range_, name);
}

// require_list refuses anything but a list; its elements then go through optional_text_list to the
// same batch read as the vector overload.
MatrixMap GroupPreparedDataBuilder::_read_normal_factor_batch(const Value& names) const {
  require_list(names, "names");
  return source::read_factor_batch(range_, *optional_text_list(names, "names"));
}

MatrixMap GroupPreparedDataBuilder::_read_normal_factor_batch(const std::vector<std::string>& names) const {
  return source::read_factor_batch(range_, names);
}

// Takes `name` from the batch read when it is there, otherwise reads it alone over the range.
WideMatrix GroupPreparedDataBuilder::_batch_or_read(const MatrixMap& batch, const std::string& name) const {
  return source::batch_or_read(range_, batch, name);
}

// `batch`, when given, is consulted before the service; `reference` lends its labels to the matrix
// returned when the factor has no data.
WideMatrix GroupPreparedDataBuilder::_read_or_empty(const std::string& name, const WideMatrix& reference,
                                                    const MatrixMap* batch) const {
  return source::read_or_empty(range_, name, reference, batch);
}

// `failures`, when given, collects the exception of each component whose read failed;
// payload_from_sources nests the first of these under its own error.
MatrixMap GroupPreparedDataBuilder::_component_matrices(const std::vector<std::string>& component_names,
                                                        const MatrixMap* batch,
                                                        OrderedMap<std::exception_ptr>* failures) const {
  return source::component_matrices(range_, component_names, batch, failures);
}

DateSeries GroupPreparedDataBuilder::_format_benchmark_daily_return(const QueryTable* df,
                                                                    const std::string& benchmark_name,
                                                                    const std::string& index_code) {
  return source::benchmark_daily_return(df, benchmark_name, index_code);
}

BenchmarkDict GroupPreparedDataBuilder::_read_benchmark_dict() const { return source::read_benchmark_dict(range_); }

// `incremental` chooses between one batch read of every input and single reads announced ahead to
// the service.
SourceData GroupPreparedDataBuilder::_read_source_data(bool incremental) const {
  return stage::read_source_data(range_, incremental);
}

// Static: the base matrices follow from the source matrices alone, which lets the builder derive
// the same datasets whichever way the sources were read.
MatrixMap GroupPreparedDataBuilder::_build_from_matrices(const MatrixMap& source) {
  return derive::base_matrices(source);
}

Payload GroupPreparedDataBuilder::_assemble_payload(const MatrixMap& data, const MatrixMap& component_matrices,
                                                    const BenchmarkDict& benchmark_dict,
                                                    const std::vector<std::string>& component_names,
                                                    const std::string& meta_time_key) const {
  return stage::assemble_payload(range_, data, component_matrices, benchmark_dict, component_names, meta_time_key);
}

Payload GroupPreparedDataBuilder::_build_payload(bool incremental, const std::string& meta_time_key) const {
  return stage::build_payload(range_, incremental, meta_time_key);
}

}  // namespace velmora::backtest
