/*
 * Implements a variant-based value whose data, arrays and dictionaries sit behind shared pointers,
 * so copying one copies a pointer. Reads look at the active alternative and give nothing, null or
 * the none value when it does not match. Changes to containers go through mutableDict() or
 * mutableArray(), which first replace storage that other Values share with a copy. Array and
 * dictionary storage comes from makeStorage(), whose allocator releases nested containers through
 * a per-thread list instead of by recursion.
 */
#include "platform/foundation/values/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/foundation/values/text.h"

namespace platform {

namespace {

// Never destroyed: values are read on any thread, also while the process exits.
const Value& noneValue() noexcept {
  static const Value& none = *new const Value();
  return none;
}

// Shortest decimal text that reads back as the same double.
std::string realText(double d) {
  // The shortest form of a double takes at most 24 characters, so the buffer suffices and the
  // error code needs no look. A real 1.0 prints as "1", just like the integer.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

bool isPlainWord(std::string_view s) {
  // An empty string counts as not plain, so inside a container it shows as a pair of quotes
  // instead of vanishing.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

void appendQuotedIfNeeded(std::string& out, std::string_view s) {
  if (isPlainWord(s)) {
    out += s;
    return;
  }
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

// nested matters only for strings: it is false for the outermost value, which prints raw, and true
// for items. The reads are dereferenced unchecked because each case asks for exactly the kind that
// the switch has established.
void appendDescription(std::string& out, const Value& v, bool nested) {
  switch (v.kind()) {
    case Value::Kind::None:
      out += "(null)";
      break;
    case Value::Kind::Null:
      out += "<null>";
      break;
    case Value::Kind::Bool:
      out += *v.asBool() ? "1" : "0";
      break;
    case Value::Kind::Int:
      out += std::to_string(*v.asInt64());
      break;
    case Value::Kind::UInt:
      // Read as unsigned, since asInt64() gives nothing above INT64_MAX.
      out += std::to_string(*v.asUInt64());
      break;
    case Value::Kind::Real:
      out += realText(*v.asDouble());
      break;
    case Value::Kind::String:
      if (nested) {
        appendQuotedIfNeeded(out, *v.stringPtr());
      } else {
        out += *v.stringPtr();
      }
      break;
    case Value::Kind::Data: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += '<';
      for (std::uint8_t b : *v.bytesPtr()) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
      out += '>';
      break;
    }
    case Value::Kind::Date:
      out += v.asDate()->description();
      break;
    case Value::Kind::Array: {
      out += '(';
      bool first = true;
      for (const Value& item : *v.arrayPtr()) {
        if (!first) out += ", ";
        first = false;
        appendDescription(out, item, true);
      }
      out += ')';
      break;
    }
    case Value::Kind::Dict: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *v.dictPtr()) {
        if (!first) out += ' ';
        first = false;
        appendQuotedIfNeeded(out, key);
        out += " = ";
        appendDescription(out, item, true);
        out += ';';
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

namespace {

// Nested containers are released one level at a time from a list on the heap, so a deeply nested
// value never walks the machine stack deeply when its last owner lets it go. While one release
// drains its list, releases it causes add to that list instead of recursing.
thread_local std::vector<Value>* tDraining = nullptr;

// Moves non-empty child containers out before their parent is destroyed. For [[[1]]] the outer
// release lists [[1]]; dropping that re-enters here and lists [1]; dropping that adds nothing. The
// stack thus stays shallow at any depth. A child that still has other owners merely loses one
// reference.
template <class Container>
void releaseNested(Container& container) noexcept {
  std::vector<Value> local;
  std::vector<Value>& list = tDraining != nullptr ? *tDraining : local;
  for (auto& item : container) {
    Value* child;
    if constexpr (std::is_same_v<Container, ValueDict>) {
      child = &item.second;
    } else {
      child = &item;
    }
    if ((child->isArray() || child->isDict()) && child->size() > 0) {
      list.push_back(std::move(*child));
    }
  }
  // A re-entrant call has only added to the outer call's list and leaves the draining to it.
  if (tDraining != nullptr || local.empty()) return;
  tDraining = &local;
  while (!local.empty()) {
    // The value must leave the list before it dies: its destructor, at the end of this pass, may
    // push onto the same list and reallocate it.
    Value next = std::move(local.back());
    local.pop_back();
  }
  // Reset only once the list is empty, and before local goes away, or a later release on this
  // thread would push onto a dead vector.
  tDraining = nullptr;
}

// The allocator of array and dictionary storage: its destroy() runs once the last owner has let
// the storage go (after the shared pointer's synchronising release), and empties nested
// containers first.
template <class T>
struct StorageAllocator {
  using value_type = T;
  StorageAllocator() noexcept = default;
  // allocate_shared rebinds the allocator to the type of its own control block, which takes this
  // conversion.
  template <class U>
  StorageAllocator(const StorageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U>
  void destroy(U* p) noexcept {
    // Tests U, the object being destroyed, because the allocator may be rebound to another T. Once
    // the children are moved out, the ordinary destructor has no nested container with items left
    // to release.
    if constexpr (std::is_same_v<U, ValueArray> || std::is_same_v<U, ValueDict>) releaseNested(*p);
    p->~U();
  }
  template <class U>
  bool operator==(const StorageAllocator<U>&) const noexcept {
    return true;
  }
};

// Array and dictionary storage must be created here: with std::make_shared the allocator's
// destroy() would not run, and deep values would be released recursively.
template <class T, class... Args>
std::shared_ptr<T> makeStorage(Args&&... args) {
  return std::allocate_shared<T>(StorageAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace

// Bytes hold no Values, so plain shared storage will do.
Value::Value(Bytes bytes) : v_(std::make_shared<Bytes>(std::move(bytes))) {}
Value::Value(ValueArray array) : v_(makeStorage<ValueArray>(std::move(array))) {}
Value::Value(ValueDict dict) : v_(makeStorage<ValueDict>(std::move(dict))) {}

Value Value::array(std::initializer_list<Value> items) {
  return Value(ValueArray(items));
}

Value Value::dict(std::initializer_list<std::pair<const std::string, Value>> entries) {
  return Value(ValueDict(entries.begin(), entries.end()));
}

std::optional<bool> Value::asBool() const noexcept {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::asInt64() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
    // Compared as unsigned, before the cast, so that 2^63 gives nothing instead of turning
    // negative.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::asUInt64() const noexcept {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

// Integers beyond 2^53 in magnitude may be rounded: 2^53 + 1 reads as 2^53. A Boolean gives
// nothing, although isNumber() accepts it.
std::optional<double> Value::asDouble() const noexcept {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  return std::nullopt;
}

std::optional<std::string> Value::asString() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  return std::nullopt;
}

std::optional<Date> Value::asDate() const noexcept {
  if (const auto* d = std::get_if<Date>(&v_)) return *d;
  return std::nullopt;
}

const std::string* Value::stringPtr() const noexcept {
  return std::get_if<std::string>(&v_);
}

const Bytes* Value::bytesPtr() const noexcept {
  const auto* p = std::get_if<std::shared_ptr<const Bytes>>(&v_);
  return p != nullptr ? p->get() : nullptr;
}

// A moved-from array keeps its kind but holds an empty shared pointer, so this can be null while
// isArray() is true. The same goes for bytesPtr() and dictPtr().
const ValueArray* Value::arrayPtr() const noexcept {
  const auto* p = std::get_if<std::shared_ptr<const ValueArray>>(&v_);
  return p != nullptr ? p->get() : nullptr;
}

const ValueDict* Value::dictPtr() const noexcept {
  const auto* p = std::get_if<std::shared_ptr<const ValueDict>>(&v_);
  return p != nullptr ? p->get() : nullptr;
}

std::size_t Value::size() const noexcept {
  if (const ValueArray* a = arrayPtr()) return a->size();
  if (const ValueDict* d = dictPtr()) return d->size();
  return 0;
}

// A miss yields a reference to the shared none value, so lookups can be chained: v["a"]["b"] is
// none when "a" is absent.
const Value& Value::operator[](std::string_view key) const noexcept {
  const Value* found = find(key);
  return found != nullptr ? *found : noneValue();
}

const Value& Value::operator[](std::size_t index) const noexcept {
  const ValueArray* a = arrayPtr();
  return (a != nullptr && index < a->size()) ? (*a)[index] : noneValue();
}

const Value* Value::find(std::string_view key) const noexcept {
  const ValueDict* d = dictPtr();
  if (d == nullptr) return nullptr;
  auto it = d->find(key);
  return it != d->end() ? &it->second : nullptr;
}

// Gives this Value sole ownership before handing out a writable map. If two Values share one map,
// the count is 2 and the first change copies it. The copy is one level deep: nested containers
// stay shared until they are changed themselves. The new map is complete before the old one is let
// go, so a copy that throws leaves the Value as it was.
ValueDict& Value::mutableDict() {
  if (isNone()) v_ = makeStorage<ValueDict>();
  auto* p = std::get_if<std::shared_ptr<const ValueDict>>(&v_);
  if (p == nullptr) throw std::logic_error("Value::mutableDict on a value that is no dictionary");
  // Storage is always created non-const (makeStorage<ValueDict>), so writing through it is sound.
  if (p->use_count() != 1) *p = makeStorage<ValueDict>(**p);
  return const_cast<ValueDict&>(**p);
}

ValueArray& Value::mutableArray() {
  if (isNone()) v_ = makeStorage<ValueArray>();
  auto* p = std::get_if<std::shared_ptr<const ValueArray>>(&v_);
  if (p == nullptr) throw std::logic_error("Value::mutableArray on a value that is no array");
  if (p->use_count() != 1) *p = makeStorage<ValueArray>(**p);
  return const_cast<ValueArray&>(**p);
}

// Taking value by value makes self-insertion work: with v = {a = 1;}, v.set("b", v) passes a
// second owner, so mutableDict() copies the map and the result is {a = 1; b = {a = 1;};}, not a
// cycle. An existing key has its value replaced.
Value& Value::set(std::string key, Value value) {
  mutableDict().insert_or_assign(std::move(key), std::move(value));
  return *this;
}

bool Value::remove(std::string_view key) {
  // Looked up before mutableDict(), so a miss neither copies shared storage nor turns a none value
  // into a dictionary.
  if (!isDict() || !contains(key)) return false;
  ValueDict& d = mutableDict();
  // Searched again because mutableDict() may have switched to a new map, where an earlier iterator
  // would not belong.
  d.erase(d.find(key));
  return true;
}

Value& Value::append(Value value) {
  mutableArray().push_back(std::move(value));
  return *this;
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.isInteger() && b.isInteger()) {
    // If a fits the signed range, b must fit too and match. Otherwise a is above INT64_MAX and
    // both are compared as unsigned, where a negative b gives nothing: 2^63 does not equal -1.
    if (auto ai = a.asInt64()) {
      auto bi = b.asInt64();
      return bi && *ai == *bi;
    }
    auto au = a.asUInt64();
    auto bu = b.asUInt64();
    return au && bu && *au == *bu;
  }
  if (a.kind() != b.kind()) return false;
  // The variant's own comparison would compare shared pointers by address, so these three kinds
  // compare contents.
  switch (a.kind()) {
    case Value::Kind::Data:
      return *a.bytesPtr() == *b.bytesPtr();
    case Value::Kind::Array:
      // Shared storage is equal without a walk. An array holding NaN therefore equals its own
      // copy, but not a separately built array with the same items.
      return a.arrayPtr() == b.arrayPtr() || *a.arrayPtr() == *b.arrayPtr();
    case Value::Kind::Dict:
      return a.dictPtr() == b.dictPtr() || *a.dictPtr() == *b.dictPtr();
    default:
      return a.v_ == b.v_;
  }
}

std::string Value::description() const {
  std::string out;
  appendDescription(out, *this, false);
  return out;
}

std::optional<std::int64_t> int64Value(const Value& value) noexcept {
  if (value.isInteger()) return value.asInt64();
  if (value.isReal()) {
    // Truncating first makes -2.7 give -2. NaN stays NaN and fails both comparisons, so the
    // negated test below refuses it before the cast, which would be undefined out of range.
    double d = std::trunc(*value.asDouble());
    // The half-open range [-2^63, 2^63) is exactly representable at its ends.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Stops at the first malformed string or key. Data bytes are not examined.
bool hasValidUTF8Text(const Value& value) noexcept {
  if (const std::string* text = value.stringPtr()) return isValidUTF8(*text);
  if (const ValueArray* items = value.arrayPtr()) {
    for (const Value& item : *items) {
      if (!hasValidUTF8Text(item)) return false;
    }
  } else if (const ValueDict* entries = value.dictPtr()) {
    for (const auto& [key, item] : *entries) {
      if (!isValidUTF8(key) || !hasValidUTF8Text(item)) return false;
    }
  }
  return true;
}

}  // namespace platform
