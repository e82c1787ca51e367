#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/values/block_stock.h"
#include "platform/foundation/values/date.h"

namespace platform {

class Value;

namespace value_detail {
template <class T>
concept NonBoolIntegral = std::integral<T> && !std::same_as<T, bool>;
template <class T>
concept NotChar = !std::same_as<std::remove_cv_t<T>, char>;
}  // namespace value_detail

using Bytes = std::vector<std::uint8_t>;
using ValueArray = std::vector<Value>;
// Text keys; enumeration order is ascending byte order of the keys (std::map), so every walk over
// a dictionary, its description and its JSON and property-list forms are deterministic.
using ValueDict =
    std::map<std::string, Value, std::less<>, StockAllocator<std::pair<const std::string, Value>>>;

// A dynamically typed value as found in dictionaries, attributes, JSON and property lists.
// Booleans, signed and unsigned integers and reals are kept apart. Copies are cheap: data, arrays
// and dictionaries share immutable storage and are copied on the first change (a mutable copy is
// simply a copy). A default-constructed Value is "none" (no value at all), which is not the same
// as the null value.
class Value {
 public:
  enum class Kind { None, Null, Bool, Int, UInt, Real, String, Data, Date, Array, Dict };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept : v_(NullTag{}) {}
  Value(bool b) noexcept : v_(b) {}
  template <value_detail::NonBoolIntegral T>
  Value(T n) noexcept {
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<std::int64_t>(n);
    } else {
      v_ = static_cast<std::uint64_t>(n);
    }
  }
  Value(double d) noexcept : v_(d) {}
  Value(float f) noexcept : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(s != nullptr ? std::string(s) : std::string()) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(platform::Date d) noexcept : v_(d) {}
  Value(Bytes bytes);
  Value(ValueArray array);
  Value(ValueDict dict);
  // No pointer other than a C string becomes a Value (it would silently turn into a Boolean).
  template <value_detail::NotChar T>
  Value(T*) = delete;
  Value(char* s) : Value(static_cast<const char*>(s)) {}

  static Value null() noexcept { return Value(nullptr); }
  static Value data(Bytes bytes) { return Value(std::move(bytes)); }
  static Value array(std::initializer_list<Value> items = {});
  static Value dict(std::initializer_list<std::pair<const std::string, Value>> entries = {});

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool isNone() const noexcept { return kind() == Kind::None; }
  bool isNull() const noexcept { return kind() == Kind::Null; }
  bool isBool() const noexcept { return kind() == Kind::Bool; }
  // Int or UInt (never a Boolean).
  bool isInteger() const noexcept { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool isUnsigned() const noexcept { return kind() == Kind::UInt; }
  bool isReal() const noexcept { return kind() == Kind::Real; }
  // Any number object: Boolean, integer or real (a Boolean is a number, as in JSON-decoded data).
  bool isNumber() const noexcept { return isBool() || isInteger() || isReal(); }
  bool isString() const noexcept { return kind() == Kind::String; }
  bool isData() const noexcept { return kind() == Kind::Data; }
  bool isDate() const noexcept { return kind() == Kind::Date; }
  bool isArray() const noexcept { return kind() == Kind::Array; }
  bool isDict() const noexcept { return kind() == Kind::Dict; }

  // Typed reads. Each gives nothing when the value is of another kind or does not fit.
  std::optional<bool> asBool() const noexcept;             // Bool only
  std::optional<std::int64_t> asInt64() const noexcept;    // Int, or UInt up to INT64_MAX
  std::optional<std::uint64_t> asUInt64() const noexcept;  // UInt, or Int of 0 or more
  std::optional<double> asDouble() const noexcept;         // Real, Int or UInt
  std::optional<std::string> asString() const;             // String only
  std::optional<platform::Date> asDate() const noexcept;   // Date only
  // Borrowed views; nullptr when the value is of another kind. Valid while this Value lives and
  // is not changed.
  const std::string* stringPtr() const noexcept;
  // The same text to change or move away (the Value then holds what is left of it).
  std::string* mutableStringPtr() noexcept { return std::get_if<std::string>(&v_); }
  const Bytes* bytesPtr() const noexcept;
  const ValueArray* arrayPtr() const noexcept;
  const ValueDict* dictPtr() const noexcept;

  // Containers. On a value of another kind size() is 0, lookups give the none value.
  std::size_t size() const noexcept;
  const Value& operator[](std::string_view key) const noexcept;
  const Value& operator[](std::size_t index) const noexcept;
  // nullptr when the value is no dictionary or lacks the key.
  const Value* find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Changes (copy on write). A none value first becomes an empty container of the asked kind;
  // any other kind is a programming error (std::logic_error). The references returned by
  // mutableDict() and mutableArray() are valid until this Value is next copied or changed.
  ValueDict& mutableDict();
  ValueArray& mutableArray();
  Value& set(std::string key, Value value);  // returns *this
  bool remove(std::string_view key);         // true when the key was there
  Value& append(Value value);                // returns *this

  // Equal kinds and contents; integers compare by numeric value across Int and UInt. A Boolean
  // never equals an integer, an integer never equals a real.
  friend bool operator==(const Value& a, const Value& b) noexcept;

  // Text form for logs and "%@": strings plain at top level; none "(null)"; null "<null>";
  // Booleans "1"/"0"; numbers in their shortest exact decimal form; data "<0a1b2c>"; dates as
  // Date::description(); arrays "(a, b)" and dictionaries "{k = v; k2 = v2;}" with strings inside
  // them in double quotes (backslash-escaped).
  std::string description() const;

 private:
  struct NullTag {
    bool operator==(const NullTag&) const noexcept = default;
  };
  using Storage = std::variant<std::monostate, NullTag, bool, std::int64_t, std::uint64_t, double,
                               std::string, std::shared_ptr<const Bytes>, platform::Date,
                               std::shared_ptr<const ValueArray>, std::shared_ptr<const ValueDict>>;
  Storage v_;
};

// An integer value as a signed 64-bit integer, or a real truncated toward zero; nothing for any
// other kind (Booleans and strings included), for NaN and infinities, and for integers and reals
// outside the signed 64-bit range.
std::optional<std::int64_t> int64Value(const Value& value) noexcept;

// Whether every string inside the value (array items and dictionary keys included, at any depth)
// is well-formed UTF-8; true for values holding no text.
bool hasValidUTF8Text(const Value& value) noexcept;

}  // namespace platform
