#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// The conversions and cleanups the event model applies to attribute dictionaries. Stateless; any
// thread. A null logger keeps them silent.
struct EventJson {
  // Compact JSON text, keys in byte order. Nothing (and the warning "Event payload contains
  // non-codeable data") when some value cannot be JSON: a date, data, a non-finite number, text
  // that is not UTF-8.
  static std::optional<std::string> toJson(const platform::ValueDict& attributes,
                                           LoggerProtocol* logger);
  // Whether toJson of {key: value} would give text, without writing it (the same warning when
  // not).
  static bool isEncodable(std::string_view key, const platform::Value& value,
                          LoggerProtocol* logger);
  // The dictionary of a JSON object text; nothing, with the warning "Not a valid JSON <text>",
  // for anything else.
  static std::optional<platform::ValueDict> fromJson(std::string_view text, LoggerProtocol* logger);

  // Replaces non-finite numbers by null: at any depth of nested dictionaries, and as direct items
  // of arrays (not inside an array's own containers). True when something was replaced; nothing
  // is copied when nothing matches.
  static bool replaceNfnsWithNull(platform::ValueDict& attributes);

  // Estimated JSON size of a dictionary of strings: 0 when empty, else 2 + for each entry the
  // key's and the value's UTF-8 bytes + 4.
  static std::int64_t bytes(const std::map<std::string, std::string>& entries);

  // The longest prefix of at most maxLengthInBytes UTF-8 bytes that ends on a whole code point
  // (info "String was sanitized, bytes dropped: N" when cut to something non-empty). A negative
  // limit leaves the text whole, with the warning "Cannot sanitize string to negative length.".
  static std::string sanitized(std::string_view text, std::int64_t maxLengthInBytes,
                               LoggerProtocol* logger);
  // The keys of a dictionary as "[a, b]", for the log: values may hold private data (URLs among
  // them).
  static std::string keyList(const platform::ValueDict& attributes);
  // Whether the key holds the Boolean true (1 and "true" do not count).
  static bool isTrue(const platform::ValueDict& attributes, std::string_view key);
  // The key's text; nothing when it is missing or not a text.
  static std::optional<std::string> textAt(const platform::ValueDict& attributes,
                                           std::string_view key);
  // The key's integer (a real truncated) by int64Value; nothing when missing or not a number.
  static std::optional<std::int64_t> int64At(const platform::ValueDict& attributes,
                                             std::string_view key);
};

// Random identifiers: 2 x length lowercase hexadecimal digits from the secure random source.
struct IDGenerator {
  static std::string generateId(std::size_t length);
};

}  // namespace qvx
