#include "velmora/failure_sentences.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace velmora {

namespace {

// The tables the loaded libraries added. Never destroyed: a library's table may leave while the process
// exits, after this file's objects would have been destroyed.
struct Tables {
  std::mutex mutex;
  std::vector<std::span<const FailureSentence>> added;
};

Tables& tables() {
  static Tables* const instance = new Tables;
  return *instance;
}

bool matches(std::string_view message, const FailureSentence& sentence) {
  switch (sentence.place) {
    case TextPlace::whole: return message == sentence.text;
    case TextPlace::prefix: return message.starts_with(sentence.text);
    case TextPlace::suffix: return message.ends_with(sentence.text);
  }
  return false;
}

}  // namespace

FailureSentenceTable::FailureSentenceTable(std::span<const FailureSentence> sentences) : sentences_(sentences) {
  Tables& all = tables();
  std::lock_guard lock(all.mutex);
  all.added.push_back(sentences_);
}

FailureSentenceTable::~FailureSentenceTable() {
  Tables& all = tables();
  std::lock_guard lock(all.mutex);
  // A table is known by where its sentences are: each library's own static array.
  auto mine = std::find_if(all.added.begin(), all.added.end(), [this](std::span<const FailureSentence> table) {
    return table.data() == sentences_.data();
  });
  if (mine != all.added.end()) all.added.erase(mine);
}

std::string english_sentence(std::string_view message) {
  Tables& all = tables();
  std::lock_guard lock(all.mutex);
  for (std::span<const FailureSentence> table : all.added)
    for (const FailureSentence& sentence : table)
      if (matches(message, sentence)) return std::string(sentence.english);
  return {};
}

}  // namespace velmora
