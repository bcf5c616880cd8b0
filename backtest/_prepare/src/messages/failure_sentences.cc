// The library's fixed failure texts with their English, added to the host's lookup when the library is
// loaded, so that the faces say in English what went wrong (velmora/failure_sentences.h).

#include "messages/arguments.h"
#include "messages/source.h"
#include "messages/store_errors.h"
#include "messages/workflow.h"
#include "velmora/failure_sentences.h"

namespace velmora::backtest::messages {

namespace {

constexpr FailureSentence SENTENCES[] = {
    NO_ID_OR_DATE_COLUMN, NO_BENCHMARK_QUOTES, NO_BENCHMARK_DATES, NO_BENCHMARK_RETURNS,
    MISSING_COMPONENTS,   NO_COMPONENT_MATRIX, NOT_A_DATE,
};

const FailureSentenceTable added(SENTENCES);

}  // namespace

}  // namespace velmora::backtest::messages
