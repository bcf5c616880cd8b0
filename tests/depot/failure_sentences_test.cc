#include "velmora/failure_sentences.h"

#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Case {
  const char* message;
  const char* sentence;  // "" for none
};

// The download's fixed texts as its messages carry them, and messages that are English already: found
// because the library added its sentences when it was loaded.
const Case CASES[] = {
    {"服务端未返回有效的回测基准数据下载地址", "the download service answered no usable address of the benchmark package"},
    {"不支持的回测基准数据包格式: text/html", "the download service offers the package in a format other than zip"},
    {"下载回测基准数据失败: HTTP 404", "the download of the benchmark package failed with this HTTP status"},
    {"下载回测基准数据失败: 网络错误", "the download of the benchmark package failed on the network"},
    {"下载回测基准数据失败: 网络错误 ", ""},  // a whole text matches only whole
    {"回测基准数据包含非法路径条目: ../x",
     "the benchmark package holds an entry whose path leads outside the store; nothing was unpacked"},
    {"回测基准数据包损坏,无法解压", "the benchmark package is damaged and cannot be unpacked"},
    {"interrupted", ""},
    {"", ""},
};

TEST(EnglishSentence, EachFixedTextOfTheDepotLibraryHasOneAndEnglishMessagesNone) {
  for (const Case& c : CASES) EXPECT_EQ(english_sentence(c.message), c.sentence) << c.message;
}

}  // namespace
}  // namespace velmora
