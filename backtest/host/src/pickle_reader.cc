// Reading: a pickle of plain values at protocol 2 to 5, within the limits that keep a small pickle from
// expanding without bound.

#include "velmora/pickle.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "messages.h"
#include "pickle_format.h"
#include "velmora/errors.h"

namespace velmora {
namespace {

using namespace pickle_format;

struct Container;
using ContainerPtr = std::shared_ptr<Container>;

// A stack or memo entry: a scalar value, or a container that memo references may share (a container
// memoized while empty is filled later, and every reference must see the filled one).
using Item = std::variant<Value, ContainerPtr>;

struct Container {
  enum class Kind { list, tuple, dict } kind;
  std::vector<Item> items;                             // list and tuple
  std::vector<std::pair<std::string, Item>> entries;  // dict, in insertion order
  std::unordered_map<std::string, std::size_t> positions;
  bool converting = false;   // set while its expanded size is being counted, to find cycles
  std::size_t expanded = 0;  // the counted expanded size; 0 until counted
  std::size_t expanded_text = 0;  // bytes of text (keys included) in the expansion, once counted
  int height = 0;            // levels of containers from this one down to its deepest, itself included

  explicit Container(Kind k) : kind(k) {}

  void set(std::string key, Item value) {
    auto [found, inserted] = positions.emplace(key, entries.size());
    if (inserted) entries.emplace_back(std::move(key), std::move(value));
    else entries[found->second].second = std::move(value);
  }
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : data_(bytes) {}

  // A pickle may make a container hold itself (refused when converting), or nest containers far deeper than
  // the limit before that is checked. Every container still alive is held here first and then emptied, so
  // that cycles are broken and no container is released while it still holds others: releasing a chain of
  // a million nested lists one inside the other would otherwise recurse once per level.
  ~Reader() {
    std::vector<ContainerPtr> alive;
    alive.reserve(created_.size());
    for (const auto& weak : created_) {
      if (auto container = weak.lock()) alive.push_back(std::move(container));
    }
    for (const auto& container : alive) {
      container->items.clear();
      container->entries.clear();
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Value run() {
    while (true) {
      if (pos_ >= data_.size()) fail(messages::PICKLE_NO_STOP);
      std::size_t at = pos_;
      auto code = static_cast<unsigned char>(data_[pos_++]);
      if (code == static_cast<unsigned char>(op::STOP)) return stop(at);
      step(code, at);
    }
  }

 private:
  [[noreturn]] void fail(const std::string& message) const { throw ValueError(message); }
  [[noreturn]] void fail_at(const std::string& message, std::size_t at) const {
    throw ValueError(messages::pickle_at_byte(message, at));
  }

  std::string_view take(std::size_t count) {
    if (count > data_.size() - pos_) fail_at(messages::PICKLE_TRUNCATED, pos_);
    std::string_view out = data_.substr(pos_, count);
    pos_ += count;
    return out;
  }

  std::uint64_t take_le(std::size_t count) {
    std::string_view bytes = take(count);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return value;
  }

  std::uint64_t take_decimal_line(std::size_t at) {
    std::size_t newline = data_.find('\n', pos_);
    if (newline == std::string_view::npos) fail_at(messages::PICKLE_TRUNCATED, pos_);
    std::string_view digits = data_.substr(pos_, newline - pos_);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
      fail_at(messages::PICKLE_MEMO_INDEX, at);
    }
    pos_ = newline + 1;
    return value;
  }

  std::size_t mark_floor() const { return marks_.empty() ? 0 : marks_.back(); }

  Item pop(std::size_t at) {
    if (stack_.size() <= mark_floor()) fail_at(messages::PICKLE_STACK_UNDERFLOW, at);
    Item top = std::move(stack_.back());
    stack_.pop_back();
    return top;
  }

  Item& top(std::size_t at) {
    if (stack_.size() <= mark_floor()) fail_at(messages::PICKLE_STACK_UNDERFLOW, at);
    return stack_.back();
  }

  // The items pushed since the last MARK, which is removed.
  std::vector<Item> pop_to_mark(std::size_t at) {
    if (marks_.empty()) fail_at(messages::PICKLE_MARK_MISSING, at);
    std::size_t floor = marks_.back();
    marks_.pop_back();
    std::vector<Item> items(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(floor)),
                            std::make_move_iterator(stack_.end()));
    stack_.resize(floor);
    return items;
  }

  Container& target(Container::Kind kind, std::size_t at) {
    auto* container = std::get_if<ContainerPtr>(&top(at));
    if (!container || (*container)->kind != kind) {
      fail_at(kind == Container::Kind::list ? messages::PICKLE_APPEND_TO_NON_LIST : messages::PICKLE_SET_ITEM_ON_NON_DICT,
              at);
    }
    return **container;
  }

  void append_items(std::vector<Item> items, std::size_t at) {
    auto& list = target(Container::Kind::list, at);
    for (auto& item : items) list.items.push_back(std::move(item));
  }

  void set_items(std::vector<Item> items, std::size_t at) {
    if (items.size() % 2 != 0) fail_at(messages::PICKLE_ODD_SETITEMS, at);
    auto& dict = target(Container::Kind::dict, at);
    for (std::size_t i = 0; i < items.size(); i += 2) {
      const auto* key = std::get_if<Value>(&items[i]);
      if (!key || !key->is_string()) fail_at(messages::PICKLE_KEY_NOT_TEXT, at);
      dict.set(key->get<std::string>(), std::move(items[i + 1]));
    }
  }

  void push_container(Container::Kind kind, std::vector<Item> items = {}) {
    auto container = std::make_shared<Container>(kind);
    container->items = std::move(items);
    created_.push_back(container);
    stack_.emplace_back(std::move(container));
  }

  void push_text(std::size_t length, std::size_t at) {
    std::string_view text = take(length);
    if (!is_utf8(text)) fail_at(messages::PICKLE_TEXT_INVALID, at);
    stack_.emplace_back(Value(std::string(text)));
  }

  // LONG1 / LONG4 payload: little-endian two's complement, accepted when it fits in int64.
  void push_long(std::size_t length, std::size_t at) {
    std::string_view bytes = take(length);
    if (length == 0) {
      stack_.emplace_back(Value(std::int64_t{0}));
      return;
    }
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    bool negative = (byte(length - 1) & 0x80) != 0;
    for (std::size_t i = 8; i < length; ++i) {
      if (byte(i) != (negative ? 0xff : 0x00)) fail_at(messages::PICKLE_INTEGER_RANGE, at);
    }
    if (length >= 8 && ((byte(7) & 0x80) != 0) != negative) fail_at(messages::PICKLE_INTEGER_RANGE, at);
    std::uint64_t bits = negative ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(length, 8); ++i) {
      bits &= ~(std::uint64_t{0xff} << (8 * i));
      bits |= std::uint64_t{byte(i)} << (8 * i);
    }
    stack_.emplace_back(Value(static_cast<std::int64_t>(bits)));
  }

  void memo_put(std::uint64_t index, std::size_t at) { memo_[index] = top(at); }

  void memo_get(std::uint64_t index, std::size_t at) {
    auto found = memo_.find(index);
    if (found == memo_.end()) fail_at(messages::pickle_memo_missing(index), at);
    stack_.push_back(found->second);
  }

  void step(unsigned char code, std::size_t at) {
    switch (static_cast<char>(code)) {
      case op::PROTO: {
        auto protocol = take_le(1);
        if (protocol > static_cast<std::uint64_t>(PICKLE_PROTOCOL)) {
          fail_at(messages::pickle_protocol(protocol), at);
        }
        return;
      }
      case op::FRAME: {
        auto length = take_le(8);
        if (length > data_.size() - pos_) fail_at(messages::PICKLE_FRAME_TRUNCATED, at);
        return;
      }
      case op::MARK: marks_.push_back(stack_.size()); return;
      case op::POP:
        if (stack_.size() > mark_floor()) stack_.pop_back();
        else if (!marks_.empty()) marks_.pop_back();
        else fail_at(messages::PICKLE_STACK_UNDERFLOW, at);
        return;
      case op::POP_MARK: pop_to_mark(at); return;
      case op::DUP: stack_.push_back(top(at)); return;
      case op::NONE: stack_.emplace_back(Value(nullptr)); return;
      case op::NEWTRUE: stack_.emplace_back(Value(true)); return;
      case op::NEWFALSE: stack_.emplace_back(Value(false)); return;
      case op::BININT1: stack_.emplace_back(Value(static_cast<std::int64_t>(take_le(1)))); return;
      case op::BININT2: stack_.emplace_back(Value(static_cast<std::int64_t>(take_le(2)))); return;
      case op::BININT:
        stack_.emplace_back(Value(std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(take_le(4)))}));
        return;
      case op::LONG1: push_long(take_le(1), at); return;
      case op::LONG4: {
        auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(take_le(4)));
        if (length < 0) fail_at(messages::PICKLE_NEGATIVE_LONG4, at);
        push_long(static_cast<std::size_t>(length), at);
        return;
      }
      case op::BINFLOAT: {
        std::string_view bytes = take(8);
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        stack_.emplace_back(Value(value));
        return;
      }
      case op::SHORT_BINUNICODE: push_text(take_le(1), at); return;
      case op::BINUNICODE: push_text(take_le(4), at); return;
      case op::BINUNICODE8: push_text(take_le(8), at); return;
      case op::EMPTY_LIST: push_container(Container::Kind::list); return;
      case op::EMPTY_TUPLE: push_container(Container::Kind::tuple); return;
      case op::EMPTY_DICT: push_container(Container::Kind::dict); return;
      case op::LIST: push_container(Container::Kind::list, pop_to_mark(at)); return;
      case op::TUPLE: push_container(Container::Kind::tuple, pop_to_mark(at)); return;
      case op::TUPLE1:
      case op::TUPLE2:
      case op::TUPLE3: {
        std::size_t count = code - static_cast<unsigned char>(op::TUPLE1) + 1;
        if (stack_.size() < mark_floor() + count) fail_at(messages::PICKLE_STACK_UNDERFLOW, at);
        std::vector<Item> items(std::make_move_iterator(stack_.end() - static_cast<std::ptrdiff_t>(count)),
                                std::make_move_iterator(stack_.end()));
        stack_.resize(stack_.size() - count);
        push_container(Container::Kind::tuple, std::move(items));
        return;
      }
      case op::DICT: {
        std::vector<Item> items = pop_to_mark(at);
        push_container(Container::Kind::dict);
        set_items(std::move(items), at);
        return;
      }
      case op::APPEND: {
        Item item = pop(at);
        std::vector<Item> items;
        items.push_back(std::move(item));
        append_items(std::move(items), at);
        return;
      }
      case op::APPENDS: append_items(pop_to_mark(at), at); return;
      case op::SETITEM: {
        Item value = pop(at);
        Item key = pop(at);
        std::vector<Item> items;
        items.push_back(std::move(key));
        items.push_back(std::move(value));
        set_items(std::move(items), at);
        return;
      }
      case op::SETITEMS: set_items(pop_to_mark(at), at); return;
      case op::MEMOIZE: memo_put(memo_.size(), at); return;
      case op::BINPUT: memo_put(take_le(1), at); return;
      case op::LONG_BINPUT: memo_put(take_le(4), at); return;
      case op::PUT: memo_put(take_decimal_line(at), at); return;
      case op::BINGET: memo_get(take_le(1), at); return;
      case op::LONG_BINGET: memo_get(take_le(4), at); return;
      case op::GET: memo_get(take_decimal_line(at), at); return;
      default:
        fail_at(messages::pickle_opcode_refused(opcode_name(code), hex_byte(code)), at);
    }
  }

  Value stop(std::size_t at) {
    if (!marks_.empty() || stack_.size() != 1) fail_at(messages::PICKLE_UNBALANCED_STOP, at);
    if (pos_ != data_.size()) fail_at(messages::PICKLE_AFTER_STOP, pos_);
    const Item& result = stack_.back();
    if (const auto* container = std::get_if<ContainerPtr>(&result)) expanded_size(**container, 0);
    memo_.clear();  // so that only real sharing keeps a container's reference count above one
    return convert_move(stack_.back());
  }

  // The number of values that `container` becomes once every shared reference is copied out, counted
  // once per container. Refuses cycles, too deep nesting and an expansion beyond MAX_VALUES before any
  // value is built. A shared container is counted at its first reference only, so its height is kept too:
  // reached again deeper down, it must still end within the depth limit (chains of shared containers would
  // otherwise build a value nested far deeper than the limit, and building it would exhaust the stack).
  std::size_t expanded_size(Container& container, int depth) {
    if (container.expanded != 0) {
      if (depth + container.height - 1 > MAX_DEPTH) fail(messages::PICKLE_DATA_TOO_DEEP);
      return container.expanded;
    }
    if (depth > MAX_DEPTH) fail(messages::PICKLE_DATA_TOO_DEEP);
    if (container.converting) fail(messages::PICKLE_CONTAINS_ITSELF);
    container.converting = true;
    std::size_t total = 1;
    std::size_t text = 0;
    int height = 1;
    auto add = [&](const Item& item) {
      const auto* child = std::get_if<ContainerPtr>(&item);
      if (child) {
        total += expanded_size(**child, depth + 1);
        text += (*child)->expanded_text;
        height = std::max(height, (*child)->height + 1);
      } else {
        total += 1;
        const Value& scalar = std::get<Value>(item);
        if (scalar.is_string()) text += scalar.get_ref<const std::string&>().size();
      }
      if (total > MAX_VALUES) fail(messages::PICKLE_TOO_MANY_VALUES);
      if (text > MAX_TEXT_BYTES) fail(messages::PICKLE_TOO_MUCH_TEXT);
    };
    for (const auto& item : container.items) add(item);
    for (const auto& entry : container.entries) {
      text += entry.first.size();
      add(entry.second);
    }
    container.converting = false;
    container.height = height;
    container.expanded = total;
    container.expanded_text = text;
    return total;
  }

  // Builds the value of `item`, moving out of containers that nothing else references (every container of a
  // pickle written without shared references); a shared container is copied at each of its references.
  static Value convert_move(Item& item) {
    if (auto* scalar = std::get_if<Value>(&item)) return std::move(*scalar);
    ContainerPtr& container = std::get<ContainerPtr>(item);
    if (container.use_count() > 1) return convert_copy(item);
    return build(*container, [](Item& child) { return convert_move(child); });
  }

  static Value convert_copy(const Item& item) {
    if (const auto* scalar = std::get_if<Value>(&item)) return *scalar;
    return build(*std::get<ContainerPtr>(item), [](const Item& child) { return convert_copy(child); });
  }

  template <typename Container_, typename Convert>
  static Value build(Container_& container, Convert convert) {
    Value out;
    if (container.kind == Container::Kind::dict) {
      // Keys are unique already, so entries go straight into the map's storage (its own insert searches
      // linearly, which would make a large dict quadratic).
      out = Value::object();
      auto& storage = static_cast<Value::object_t::Container&>(out.get_ref<Value::object_t&>());
      storage.reserve(container.entries.size());
      for (auto& [key, value] : container.entries) storage.emplace_back(key, convert(value));
    } else {
      out = Value::array();
      auto& storage = out.get_ref<Value::array_t&>();
      storage.reserve(container.items.size());
      for (auto& element : container.items) storage.push_back(convert(element));
    }
    return out;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::vector<Item> stack_;
  std::vector<std::size_t> marks_;
  std::unordered_map<std::uint64_t, Item> memo_;
  std::vector<std::weak_ptr<Container>> created_;
};

}  // namespace

Value pickle_loads(std::string_view bytes) { return Reader(bytes).run(); }

}  // namespace velmora
