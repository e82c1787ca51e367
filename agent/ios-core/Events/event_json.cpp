/*
 * Converts event attributes to and from JSON text, and holds the helpers around that: replacing
 * non-finite numbers, checking single entries, adding up sizes, cutting text to a limit and making
 * random hex ids. JSON cannot hold a NaN or an infinity, so replaceNfnsWithNull() has to run
 * before toJson() on attributes that may contain one. Failed conversions give nothing back and log
 * a warning when there is a logger.
 */
#include "agent/ios-core/Events/event_json.h"

#include <cmath>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/text.h"
#include "platform/security/secure_random.h"

namespace qvx {
namespace {

constexpr const char* kNonCodeable = "Event payload contains non-codeable data";

bool isNfn(const platform::Value& value) {
  // The kind is tested first, so the number is read only from a real.
  return value.isReal() && !std::isfinite(*value.asDouble());
}

// Whether replaceNfnsWithNull would change anything, so unchanged dictionaries are never copied.
bool holdsNfn(const platform::ValueDict& dict) {
  // Dictionaries are entered at any depth, arrays only as far as their direct items. replaceIn
  // walks the same shape, so the two must change together.
  for (const auto& [key, value] : dict) {
    if (isNfn(value)) return true;
    if (const auto* nested = value.dictPtr(); nested && holdsNfn(*nested)) return true;
    if (const auto* items = value.arrayPtr()) {
      for (const auto& item : *items) {
        if (isNfn(item)) return true;
      }
    }
  }
  return false;
}

void replaceIn(platform::ValueDict& dict) {
  for (auto& [key, value] : dict) {
    if (isNfn(value)) {
      value = platform::Value::null();
    } else if (const auto* nested = value.dictPtr(); nested && holdsNfn(*nested)) {
      replaceIn(value.mutableDict());
    } else if (value.isArray()) {
      bool any = false;
      for (const auto& item : *value.arrayPtr()) any = any || isNfn(item);
      if (!any) continue;
      for (auto& item : value.mutableArray()) {
        if (isNfn(item)) item = platform::Value::null();
      }
    }
  }
}

}  // namespace

std::optional<std::string> EventJson::toJson(const platform::ValueDict& attributes,
                                             LoggerProtocol* logger) {
  // The writer checks every value as it writes; its only failure is a value JSON cannot hold.
  auto text = platform::JSONSerialization::dataWithJSONObject(attributes);
  if (!text) {
    if (logger) logger->warning(LogCategory::general, __FILE__, __LINE__, kNonCodeable);
    return std::nullopt;
  }
  return std::move(text).value();
}

bool EventJson::isEncodable(std::string_view key, const platform::Value& value,
                            LoggerProtocol* logger) {
  // The key needs its own check, as the value check does not see it.
  if (platform::isValidUTF8(key) && platform::JSONSerialization::isValidJSONValue(value)) {
    return true;
  }
  if (logger) logger->warning(LogCategory::general, __FILE__, __LINE__, kNonCodeable);
  return false;
}

std::optional<platform::ValueDict> EventJson::fromJson(std::string_view text,
                                                       LoggerProtocol* logger) {
  auto parsed = platform::JSONSerialization::jsonObjectWithData(text);
  // Valid JSON that is not an object, such as [1], is refused like broken text.
  if (parsed && parsed->isDict()) return *parsed->dictPtr();
  if (logger) {
    logger->warning(LogCategory::general, __FILE__, __LINE__,
                    "Not a valid JSON " + std::string(text));
  }
  return std::nullopt;
}

bool EventJson::replaceNfnsWithNull(platform::ValueDict& attributes) {
  // The result tells the caller whether anything was changed.
  if (!holdsNfn(attributes)) return false;
  replaceIn(attributes);
  return true;
}

std::int64_t EventJson::bytes(const std::map<std::string, std::string>& entries) {
  if (entries.empty()) return 0;
  std::int64_t total = 2;
  for (const auto& [key, value] : entries) {
    // One entry "a" with the value "1" gives 2 + (1 + 1 + 4) = 8; an empty map gives 0, not 2.
    total += static_cast<std::int64_t>(key.size() + value.size()) + 4;
  }
  return total;
}

std::string EventJson::sanitized(std::string_view text, std::int64_t maxLengthInBytes,
                                 LoggerProtocol* logger) {
  // Has to come before the unsigned comparison below, where -1 would turn into a huge limit. The
  // text is returned whole.
  if (maxLengthInBytes < 0) {
    if (logger) {
      logger->warning(LogCategory::general, __FILE__, __LINE__,
                      "Cannot sanitize string to negative length.");
    }
    return std::string(text);
  }
  // Text that fits is returned as it is, without a UTF-8 check.
  if (text.size() <= static_cast<std::uint64_t>(maxLengthInBytes)) return std::string(text);
  // The cut may split a character, so bytes are dropped from the end until the rest is valid
  // UTF-8. With a limit of 2, the three bytes of "aé" are cut inside the "é" and leave "a". An
  // invalid byte further forward takes everything after it along.
  std::string_view cut = text.substr(0, static_cast<std::size_t>(maxLengthInBytes));
  while (!cut.empty() && !platform::isValidUTF8(cut)) cut.remove_suffix(1);
  if (cut.empty()) return std::string();
  if (logger) {
    logger->info(LogCategory::general, __FILE__, __LINE__,
                 "String was sanitized, bytes dropped: " + std::to_string(text.size() - cut.size()));
  }
  return std::string(cut);
}

// The length counts random bytes, and the text has two digits for each: 8 gives 16 digits.
std::string IDGenerator::generateId(std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(length * 2);
  // The bytes of each 64-bit draw lowest first, as platform::randomBytes gives them.
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < length; ++i, word >>= 8) {
    // A new draw every eight bytes. For a length of 10 the second draw gives only its two lowest
    // bytes.
    if (i % 8 == 0) word = platform::secureRandom64();
    const auto byte = static_cast<std::uint8_t>(word & 0xFF);
    // High digit first within a byte, so a word ending in 0x013f starts the id with "3f01".
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 15]);
  }
  return id;
}

std::string EventJson::keyList(const platform::ValueDict& attributes) {
  std::string text = "[";
  for (const auto& [key, value] : attributes) {
    // More than the opening bracket means a key is already there, so keys "a" and "b" give "[a,
    // b]".
    if (text.size() > 1) text += ", ";
    text += key;
  }
  return text + "]";
}

bool EventJson::isTrue(const platform::ValueDict& attributes, std::string_view key) {
  const auto found = attributes.find(key);
  // A value that yields no Boolean compares unequal to true and so counts as false.
  return found != attributes.end() && found->second.asBool() == true;
}

std::optional<std::string> EventJson::textAt(const platform::ValueDict& attributes,
                                             std::string_view key) {
  const auto found = attributes.find(key);
  if (found == attributes.end()) return std::nullopt;
  return found->second.asString();
}

std::optional<std::int64_t> EventJson::int64At(const platform::ValueDict& attributes,
                                               std::string_view key) {
  const auto found = attributes.find(key);
  if (found == attributes.end()) return std::nullopt;
  return platform::int64Value(found->second);
}

}  // namespace qvx
