#include "velmora/failure_sentences.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Tables of this test's own: the host knows no library's texts until a library adds them.
constexpr FailureSentence FIRST[] = {
    {"整段", TextPlace::whole, "the whole text"},
    {"开头: ", TextPlace::prefix, "a text before a value"},
    {" 结尾", TextPlace::suffix, "a text after a value"},
};
constexpr FailureSentence SECOND[] = {{"另一个库: ", TextPlace::prefix, "a text of a second table"}};

struct Case {
  const char* message;
  const char* sentence;  // "" for none
};

TEST(EnglishSentence, EachPlaceMatchesOnlyWhereItsTextSits) {
  const FailureSentenceTable first(FIRST);
  const Case cases[] = {
      {"整段", "the whole text"},
      {"整段: more", ""},  // a whole text matches only whole
      {"x 整段", ""},
      {"开头: value", "a text before a value"},
      {"开头: ", "a text before a value"},  // the value empty
      {"x 开头: value", ""},
      {"name 结尾", "a text after a value"},
      {" 结尾", "a text after a value"},
      {"结尾", ""},  // without the space that follows the value
      {"name 结尾 more", ""},
      {"interrupted", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(english_sentence(c.message), c.sentence) << c.message;
}

TEST(EnglishSentence, EveryAddedTableCountsForAsLongAsItLives) {
  std::optional<FailureSentenceTable> first(std::in_place, FIRST);
  {
    const FailureSentenceTable second(SECOND);
    EXPECT_EQ(english_sentence("另一个库: x"), "a text of a second table");
    EXPECT_EQ(english_sentence("整段"), "the whole text");
  }
  EXPECT_EQ(english_sentence("另一个库: x"), "");
  EXPECT_EQ(english_sentence("整段"), "the whole text");
  first.reset();
  EXPECT_EQ(english_sentence("整段"), "");
}

}  // namespace
}  // namespace velmora
