#include "velmora/failure_sentences.h"

#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Case {
  const char* message;
  const char* sentence;  // "" for none
};

// The library's fixed texts as its messages carry them (whole, before a value, after a value), the
// boundaries of a match, and messages that are English already: found because the library added its
// sentences when it was loaded.
const Case CASES[] = {
    {"因子查询返回结果缺少 order_book_id/date 列",
     "the factor service answered factor rows without the order_book_id and date columns"},
    {"因子查询返回结果缺少 order_book_id/date 列: more", ""},  // a whole text matches only whole
    {"基准日频数据为空: 000852 (000852.XSHG)", "the factor service has no benchmark quotes in the range"},
    {"基准日频数据为空: ", "the factor service has no benchmark quotes in the range"},  // the value empty
    {"000300 基准缺少 DataDate 列", "the benchmark quotes have no date column"},
    {"000300 基准缺少 daily_return/close 列", "the benchmark quotes have neither a return nor a close column"},
    {"基准缺少 DataDate 列", ""},  // without the space that follows the benchmark's name
    {"成分股矩阵缺失，无法精确生成二进制缓存: ['x']",
     "the factor service has no data for these index-membership factors, so the build cannot be exact"},
    {"缺失成分股矩阵为空，无法补充: x",
     "there is no membership matrix to supplement for this component (the factor service has no data for it)"},
    {"无法识别的日期: 2024-13-01", "this is not a date"},
    {"interrupted", ""},
    {"", ""},
};

TEST(EnglishSentence, EachFixedTextOfThePrepareLibraryHasOneAndEnglishMessagesNone) {
  for (const Case& c : CASES) EXPECT_EQ(english_sentence(c.message), c.sentence) << c.message;
}

}  // namespace
}  // namespace velmora
