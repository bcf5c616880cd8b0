/*
 * Turns a failed command's exception into one report line. failure_line starts with what the
 * command could not do and any English sentence for the message, then adds failure_text.
 * failure_text gives the message with its chain of causes, which append_causes walks recursively.
 */
#include "failure.h"

#include <algorithm>

#include "messages.h"
#include "velmora/backtest/store_build.h"
#include "velmora/errors.h"
#include "velmora/failure_sentences.h"

namespace velmora::tool {

namespace {

void append_causes(const std::exception& error, std::string& text) {
  std::exception_ptr cause;
  try {
    // Throws the nested exception only when error carries one; catch (...) keeps it as an
    // exception_ptr.
    std::rethrow_if_nested(error);
  } catch (...) {
    cause = std::current_exception();
  }
  // A NetworkError thrown without throw_with_cause() still records what caused it.
  if (!cause)
    if (const auto* network = dynamic_cast<const NetworkError*>(&error)) cause = network->cause();
  if (!cause) return;
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& inner) {
    text += ": ";
    text += inner.what();
    // Recurses so every level is added: "open failed" caused by "permission denied" gives "open
    // failed: permission denied".
    append_causes(inner, text);
  } catch (...) {
    text += ": unknown failure";
  }
}

}  // namespace

std::string failure_line(const std::string& command, const std::exception& error) {
  std::string line = messages::failed_command(command) + ": ";
  // An empty sentence means the SDK has none for this message, and then no extra ": " part is
  // added.
  if (std::string sentence = english_sentence(error.what()); !sentence.empty()) line += sentence + ": ";
  line += failure_text(error);
  if (dynamic_cast<const backtest::EmptyBuildError*>(&error)) line += messages::ALLOW_EMPTY_HINT;
  return line;
}

std::string failure_text(const std::exception& error) {
  std::string text = error.what();
  append_causes(error, text);
  // Both kinds of line break become spaces, so a multi-line library message still prints as a
  // single stderr line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

}  // namespace velmora::tool
