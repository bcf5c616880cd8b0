// Reading factor matrices from the factor service: one factor per query, or a batch with per-factor
// fallbacks, and the placeholders that stand in for a factor without data.

#include "source/read_observations.h"
#include "source/source_reads.h"
#include "velmora/backtest/matrix_source.h"
#include "velmora/backtest/vocabulary.h"
#include "velmora/factor_service.h"
#include "velmora/interruption.h"
#include "velmora/query_table.h"

namespace velmora::backtest::source {

namespace {

bool has_rows(const WideMatrix* matrix) { return matrix != nullptr && matrix->has_data(); }

// The factor's matrix when the service holds it as one, else nothing. Such an answer replaces whatever an
// earlier read saw of the factor, and holds nothing a conversion could have dropped.
std::optional<WideMatrix> held_matrix(const FactorService& client, const BuildRange& range, const std::string& name) {
  const auto* source = dynamic_cast<const MatrixSource*>(&client);
  if (source == nullptr) return std::nullopt;
  std::optional<WideMatrix> matrix = source->factor_matrix(name, range.query_start(), range.query_end());
  if (matrix)
    if (ReadObservations* observations = observing()) observations->restart(name);
  return matrix;
}

}  // namespace

WideMatrix read_factor(const BuildRange& range, const std::string& name) {
  throw_if_interrupted();  // before each query, the long step of a build
  std::shared_ptr<FactorService> client = get_instance();
  if (std::optional<WideMatrix> held = held_matrix(*client, range, name)) return *held;
  std::optional<QueryTable> df = client->get_factors(FactorSelection(name), range.query_start(), range.query_end());
  // This answer replaces whatever an earlier batch answered for the factor.
  if (ReadObservations* observations = observing()) observations->restart(name);
  MatrixMap matrices = factors_to_matrices(df ? &*df : nullptr, {name});
  const WideMatrix* matrix = matrices.find(name);
  return has_rows(matrix) ? *matrix : WideMatrix();
}

MatrixMap read_factor_batch(const BuildRange& range, const std::vector<std::string>& raw_names) {
  std::vector<std::string> names = parse_name_list(raw_names);
  if (names.empty()) return {};

  MatrixMap result;
  for (const auto& name : names) result.set(name, WideMatrix());
  // Factors the service holds as matrices are taken as they are; the others are queried in one batch.
  std::vector<std::string> queried;
  {
    std::shared_ptr<FactorService> client = get_instance();
    for (const auto& name : names) {
      if (std::optional<WideMatrix> held = held_matrix(*client, range, name))
        result.set(name, std::move(*held));
      else
        queried.push_back(name);
    }
  }
  try {
    if (queried.empty()) return result;
    std::shared_ptr<FactorService> client = get_instance();
    // Each piece is converted as it arrives and then dropped, so the whole answer is never held at once.
    // The service may hand pieces over on its own threads: they report to this thread's observations.
    ReadObservations* const observations = observing();
    client->get_factors_by_factor(queried, range.query_start(), range.query_end(), [&](QueryTable piece) {
      ObservedReads observed(observations);
      MatrixMap converted = factors_to_matrices(&piece, queried);
      for (const auto& [name, matrix] : converted)
        if (matrix.has_data()) result.set(name, matrix);
    });
  } catch (const InterruptedError&) {
    throw;  // a stop, not a failure of the batch
  } catch (...) {
    // A failed batch is not an error of the build: every queried factor is read on its own below.
    for (const auto& name : queried) result.set(name, WideMatrix());
  }

  std::vector<std::string> missing;
  for (const auto& name : names) {
    if (!has_rows(result.find(name))) missing.push_back(name);
  }
  for (const auto& name : missing) result.set(name, read_factor(range, name));
  return result;
}

WideMatrix batch_or_read(const BuildRange& range, const MatrixMap& batch, const std::string& name) {
  const WideMatrix* matrix = batch.find(name);
  if (has_rows(matrix)) return matrix->sort_index();
  return read_factor(range, name);
}

WideMatrix read_or_empty(const BuildRange& range, const std::string& name, const WideMatrix& reference,
                         const MatrixMap* batch) {
  if (batch == nullptr) {
    WideMatrix matrix = read_factor(range, name);
    return matrix.has_data() ? matrix : WideMatrix::constant_like(reference);
  }
  const WideMatrix* matrix = batch->find(name);
  return has_rows(matrix) ? matrix->sort_index() : WideMatrix::constant_like(reference);
}

}  // namespace velmora::backtest::source
