// The library's fixed failure texts with their English, added to the host's lookup when the library is
// loaded, so that the faces say in English what went wrong (velmora/failure_sentences.h).

#include "messages.h"
#include "velmora/failure_sentences.h"

namespace velmora::backtest::messages {

namespace {

constexpr FailureSentence SENTENCES[] = {
    NO_DOWNLOAD_URL, UNSUPPORTED_CONTENT_TYPE, DOWNLOAD_HTTP_STATUS, DOWNLOAD_NETWORK, ILLEGAL_ENTRY, DAMAGED_ARCHIVE,
};

const FailureSentenceTable added(SENTENCES);

}  // namespace

}  // namespace velmora::backtest::messages
