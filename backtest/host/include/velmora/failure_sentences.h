#pragma once

// English for the SDK's fixed failure texts. Most messages the libraries raise are fixed texts of the SDK,
// kept byte for byte and most of them Chinese; a front end says first, in English, what went wrong, then
// gives the exact text. The command-line tool prints the sentence before the message, the Python package
// adds it to the exception as a note; both take it from here, so that every face says the same.
//
//   english_sentence("基准日频数据为空: 000852 (000852.XSHG)")
//     == "the factor service has no benchmark quotes in the range"
//
// Each library writes a fixed text once, as a FailureSentence beside the message that carries it in its
// message header, and adds its sentences here when it is loaded (a FailureSentenceTable at namespace scope):
// english_sentence() knows the texts of the libraries the process has loaded.

#include <span>
#include <string>
#include <string_view>

#include "velmora/host_export.h"

namespace velmora {

// How a fixed text sits in a message: the whole of it, or followed (prefix) or preceded (suffix) by a
// variable part, such as a name or a status.
enum class TextPlace { whole, prefix, suffix };

// A fixed text of the SDK and the English sentence for the messages that carry it (a lower-case clause
// without a final full stop).
struct FailureSentence {
  std::string_view text;
  TextPlace place;
  std::string_view english;
};

// Adds `sentences` to those english_sentence() reads, for as long as this object lives; safe while other
// threads look sentences up. REQUIRES: `sentences` outlives this object (a library's static table).
class VELMORA_HOST_EXPORT FailureSentenceTable {
 public:
  explicit FailureSentenceTable(std::span<const FailureSentence> sentences);
  ~FailureSentenceTable();
  FailureSentenceTable(const FailureSentenceTable&) = delete;
  FailureSentenceTable& operator=(const FailureSentenceTable&) = delete;

 private:
  std::span<const FailureSentence> sentences_;
};

// The sentence for `message`: the first of the tables added (in the order they were added) whose text sits
// in `message` at its place; empty when `message` is no fixed text of the SDK: the libraries' other
// messages are English already.
VELMORA_HOST_EXPORT std::string english_sentence(std::string_view message);

}  // namespace velmora
