#include "velmora/failure_sentences.h"

#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Case {
  const char* message;
  const char* sentence;  // "" for none
};

// One message of each placement of a fixed text (whole, before a value, after a value), the boundaries of
// a match, and messages that are English already.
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
    {"服务端未返回有效的回测基准数据下载地址", "the download service answered no usable address of the benchmark package"},
    {"不支持的回测基准数据包格式: text/html", "the download service offers the package in a format other than zip"},
    {"下载回测基准数据失败: HTTP 404", "the download of the benchmark package failed with this HTTP status"},
    {"下载回测基准数据失败: 网络错误", "the download of the benchmark package failed on the network"},
    {"回测基准数据包含非法路径条目: ../x",
     "the benchmark package holds an entry whose path leads outside the store; nothing was unpacked"},
    {"回测基准数据包损坏,无法解压", "the benchmark package is damaged and cannot be unpacked"},
    {"interrupted", ""},
    {"", ""},
};

TEST(EnglishSentence, EachFixedTextOfTheSdkHasOneAndEnglishMessagesNone) {
  for (const Case& c : CASES) EXPECT_EQ(english_sentence(c.message), c.sentence) << c.message;
}

}  // namespace
}  // namespace velmora
