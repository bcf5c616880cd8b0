#pragma once

// English for the SDK's fixed failure texts. Most messages the libraries raise are fixed texts of the SDK,
// kept byte for byte and most of them Chinese; a front end says first, in English, what went wrong, then
// gives the exact text. The command-line tool prints the sentence before the message, the Python package
// adds it to the exception as a note; both take it from here, so that every face says the same.
//
//   english_sentence("基准日频数据为空: 000852 (000852.XSHG)")
//     == "the factor service has no benchmark quotes in the range"

#include <string>
#include <string_view>

#include "velmora/host_export.h"

namespace velmora {

// The sentence for `message` (a lower-case clause without a final full stop); empty when `message` is no
// fixed text of the SDK: the libraries' other messages are English already.
VELMORA_HOST_EXPORT std::string english_sentence(std::string_view message);

}  // namespace velmora
