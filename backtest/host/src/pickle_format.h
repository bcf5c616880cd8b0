#pragma once

// The binary pickle format as the reader and the writer share it: the opcodes, the limits both sides keep,
// and the checks and names their error messages use.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::pickle_format {

// Opcodes of the binary pickle format.
namespace op {
inline constexpr char MARK = '(';
inline constexpr char STOP = '.';
inline constexpr char POP = '0';
inline constexpr char POP_MARK = '1';
inline constexpr char DUP = '2';
inline constexpr char BININT = 'J';
inline constexpr char BININT1 = 'K';
inline constexpr char BININT2 = 'M';
inline constexpr char NONE = 'N';
inline constexpr char BINUNICODE = 'X';
inline constexpr char APPEND = 'a';
inline constexpr char DICT = 'd';
inline constexpr char EMPTY_DICT = '}';
inline constexpr char APPENDS = 'e';
inline constexpr char GET = 'g';
inline constexpr char BINGET = 'h';
inline constexpr char LONG_BINGET = 'j';
inline constexpr char LIST = 'l';
inline constexpr char EMPTY_LIST = ']';
inline constexpr char PUT = 'p';
inline constexpr char BINPUT = 'q';
inline constexpr char LONG_BINPUT = 'r';
inline constexpr char SETITEM = 's';
inline constexpr char TUPLE = 't';
inline constexpr char EMPTY_TUPLE = ')';
inline constexpr char SETITEMS = 'u';
inline constexpr char BINFLOAT = 'G';
inline constexpr char PROTO = '\x80';
inline constexpr char TUPLE1 = '\x85';
inline constexpr char TUPLE2 = '\x86';
inline constexpr char TUPLE3 = '\x87';
inline constexpr char NEWTRUE = '\x88';
inline constexpr char NEWFALSE = '\x89';
inline constexpr char LONG1 = '\x8a';
inline constexpr char LONG4 = '\x8b';
inline constexpr char SHORT_BINUNICODE = '\x8c';
inline constexpr char BINUNICODE8 = '\x8d';
inline constexpr char MEMOIZE = '\x94';
inline constexpr char FRAME = '\x95';
}  // namespace op

// Containers are written in batches of this many items, as CPython does.
inline constexpr std::size_t BATCH_SIZE = 1000;
// Deeper nesting is refused in both directions, so that neither side can exhaust the stack.
inline constexpr int MAX_DEPTH = 1000;
// Shared references (memo lookups) can make a small pickle expand into a huge value: an expansion into more
// values, or into more text (every copy of a shared text and dict key counted), than this is refused. A
// store's metadata at full history holds a few hundred thousand values and a few megabytes of text.
inline constexpr std::size_t MAX_VALUES = std::size_t{1} << 24;
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << 28;


// The name of every opcode of the format, for error messages.
const char* opcode_name(unsigned char code);
// `code` as two hex digits.
std::string hex_byte(unsigned char code);
// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace velmora::pickle_format
