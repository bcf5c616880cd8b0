#include "velmora/failure_sentences.h"

#include <array>

namespace velmora {

namespace {

// How a fixed text sits in a message: the whole of it, or followed (or preceded) by a variable part.
enum class Place { whole, prefix, suffix };

struct Sentence {
  std::string_view text;
  Place place;
  std::string_view english;
};

constexpr std::array<Sentence, 13> SENTENCES{{
    {"因子查询返回结果缺少 order_book_id/date 列", Place::whole,
     "the factor service answered factor rows without the order_book_id and date columns"},
    {"基准日频数据为空: ", Place::prefix, "the factor service has no benchmark quotes in the range"},
    {" 基准缺少 DataDate 列", Place::suffix, "the benchmark quotes have no date column"},
    {" 基准缺少 daily_return/close 列", Place::suffix, "the benchmark quotes have neither a return nor a close column"},
    {"成分股矩阵缺失，无法精确生成二进制缓存: ", Place::prefix,
     "the factor service has no data for these index-membership factors, so the build cannot be exact"},
    {"缺失成分股矩阵为空，无法补充: ", Place::prefix,
     "there is no membership matrix to supplement for this component (the factor service has no data for it)"},
    {"无法识别的日期: ", Place::prefix, "this is not a date"},
    {"服务端未返回有效的回测基准数据下载地址", Place::whole,
     "the download service answered no usable address of the benchmark package"},
    {"不支持的回测基准数据包格式: ", Place::prefix, "the download service offers the package in a format other than zip"},
    {"下载回测基准数据失败: HTTP ", Place::prefix, "the download of the benchmark package failed with this HTTP status"},
    {"下载回测基准数据失败: 网络错误", Place::whole, "the download of the benchmark package failed on the network"},
    {"回测基准数据包含非法路径条目: ", Place::prefix,
     "the benchmark package holds an entry whose path leads outside the store; nothing was unpacked"},
    {"回测基准数据包损坏,无法解压", Place::whole, "the benchmark package is damaged and cannot be unpacked"},
}};

bool matches(std::string_view message, const Sentence& sentence) {
  switch (sentence.place) {
    case Place::whole: return message == sentence.text;
    case Place::prefix: return message.substr(0, sentence.text.size()) == sentence.text;
    case Place::suffix:
      return message.size() >= sentence.text.size() &&
             message.substr(message.size() - sentence.text.size()) == sentence.text;
  }
  return false;
}

}  // namespace

std::string english_sentence(std::string_view message) {
  for (const Sentence& sentence : SENTENCES)
    if (matches(message, sentence)) return std::string(sentence.english);
  return {};
}

}  // namespace velmora
