// Writing: a value as a protocol-5 pickle with framing, containers in batches as CPython writes them.

#include "velmora/pickle.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "messages.h"
#include "pickle_format.h"
#include "velmora/errors.h"

namespace velmora {
namespace {

using namespace pickle_format;

class Writer {
 public:
  std::string finish(const Value& value) {
    write(value, 0);
    body_ += op::STOP;
    std::string out;
    out.reserve(body_.size() + 11);
    out += op::PROTO;
    out += static_cast<char>(PICKLE_PROTOCOL);
    out += op::FRAME;
    append_le(out, body_.size(), 8);
    out += body_;
    return out;
  }

 private:
  static void append_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  }

  // `depth` counts the containers around `value`, as the reader counts them.
  void write(const Value& value, int depth) {
    switch (value.type()) {
      case Value::value_t::null: body_ += op::NONE; return;
      case Value::value_t::boolean: body_ += value.get<bool>() ? op::NEWTRUE : op::NEWFALSE; return;
      case Value::value_t::number_integer: write_int(value.get<std::int64_t>()); return;
      case Value::value_t::number_unsigned: {
        auto unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          throw ValueError(messages::pickle_integer_range(unsigned_value));
        }
        write_int(static_cast<std::int64_t>(unsigned_value));
        return;
      }
      case Value::value_t::number_float: write_float(value.get<double>()); return;
      case Value::value_t::string: write_text(value.get_ref<const std::string&>()); return;
      case Value::value_t::array: write_list(value, depth); return;
      case Value::value_t::object: write_dict(value, depth); return;
      case Value::value_t::binary:
      case Value::value_t::discarded: break;
    }
    throw TypeError(messages::PICKLE_BINARY_VALUE);
  }

  void write_int(std::int64_t value) {
    if (value >= 0 && value < 0x100) {
      body_ += op::BININT1;
      append_le(body_, static_cast<std::uint64_t>(value), 1);
    } else if (value >= 0 && value < 0x10000) {
      body_ += op::BININT2;
      append_le(body_, static_cast<std::uint64_t>(value), 2);
    } else if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
      body_ += op::BININT;
      append_le(body_, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)), 4);
    } else {
      // Shortest little-endian two's complement form: drop top bytes that only repeat the sign.
      auto bits = static_cast<std::uint64_t>(value);
      int length = 8;
      while (length > 1) {
        unsigned top = (bits >> (8 * (length - 1))) & 0xff;
        unsigned next_sign = (bits >> (8 * (length - 1) - 1)) & 1;
        if ((top == 0x00 && next_sign == 0) || (top == 0xff && next_sign == 1)) --length;
        else break;
      }
      body_ += op::LONG1;
      body_ += static_cast<char>(length);
      append_le(body_, bits, length);
    }
  }

  void write_float(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    body_ += op::BINFLOAT;
    for (int i = 7; i >= 0; --i) body_ += static_cast<char>((bits >> (8 * i)) & 0xff);
  }

  void write_text(const std::string& text) {
    if (!is_utf8(text)) throw ValueError(messages::PICKLE_TEXT_NOT_UTF8);
    if (text.size() < 0x100) {
      body_ += op::SHORT_BINUNICODE;
      append_le(body_, text.size(), 1);
    } else if (text.size() <= 0xffffffffu) {
      body_ += op::BINUNICODE;
      append_le(body_, text.size(), 4);
    } else {
      body_ += op::BINUNICODE8;
      append_le(body_, text.size(), 8);
    }
    body_ += text;
  }

  static void check_depth(int depth) {
    if (depth > MAX_DEPTH) throw ValueError(messages::PICKLE_VALUE_TOO_DEEP);
  }

  void write_list(const Value& list, int depth) {
    check_depth(depth);
    body_ += op::EMPTY_LIST;
    for (std::size_t first = 0; first < list.size(); first += BATCH_SIZE) {
      std::size_t last = std::min(list.size(), first + BATCH_SIZE);
      if (last - first == 1) {
        write(list[first], depth + 1);
        body_ += op::APPEND;
        continue;
      }
      body_ += op::MARK;
      for (std::size_t i = first; i < last; ++i) write(list[i], depth + 1);
      body_ += op::APPENDS;
    }
  }

  void write_dict(const Value& dict, int depth) {
    check_depth(depth);
    body_ += op::EMPTY_DICT;
    auto it = dict.items().begin();
    std::size_t remaining = dict.size();
    while (remaining > 0) {
      std::size_t batch = std::min(remaining, BATCH_SIZE);
      if (batch > 1) body_ += op::MARK;
      for (std::size_t i = 0; i < batch; ++i, ++it) {
        write_text(it.key());
        write(it.value(), depth + 1);
      }
      body_ += batch > 1 ? op::SETITEMS : op::SETITEM;
      remaining -= batch;
    }
  }

  std::string body_;
};

}  // namespace

std::string pickle_dumps(const Value& value) { return Writer().finish(value); }

}  // namespace velmora
