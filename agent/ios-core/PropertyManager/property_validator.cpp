/*
 * Turns raw configuration entries into values that fit their keys and drops the rest with a log
 * line. Dictionary entries are matched to a key by exact name, while environment texts arrive with
 * their key and are first parsed into a typed value; both then go through validated, which picks
 * the rule by the key's type. Integers end in clamp, so a number out of range is corrected,
 * whereas a value of the wrong type yields nothing. The logger is the only state, and without one
 * the checks work the same but write no lines.
 */
#include "agent/ios-core/PropertyManager/property_validator.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/PropertyManager/property_log_text.h"
#include "platform/foundation/values/json_serialization.h"

namespace qvx {
namespace {

// The value enters the message only through loggableDescription, which is also given the key's
// name, so new wrong-type messages should be built here instead of appending the value directly.
std::string wrongTypeMessage(std::string_view prefix, PropertyModel key,
                             const platform::Value& value) {
  std::string message(prefix);
  message += rawValue(key);
  message += " with value: ";
  message += loggableDescription(rawValue(key), value);
  return message;
}

// Narrows the view without copying, so the result points into the caller's text and must not
// outlive it. The casts are needed because std::isspace is undefined for negative char values,
// which the bytes of non-ASCII text can be.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// A list from a JSON array, else from comma-separated text (items trimmed, empty items skipped).
platform::Value listFromText(std::string_view text) {
  std::string_view body = trimmed(text);
  // A leading bracket commits the text to JSON: "[a,b" does not parse and is not retried as
  // comma-separated text.
  if (!body.empty() && body.front() == '[') {
    auto parsed = platform::JSONSerialization::jsonObjectWithData(body);
    if (parsed.ok() && parsed->isArray()) return *parsed;
    return platform::Value(std::string(text));  // dropped by the validator as no list
  }
  // " a, b,,c " gives the items a, b and c. Empty text or a lone comma gives an empty list, which
  // is still a list and therefore passes the type check.
  platform::ValueArray items;
  while (!body.empty()) {
    size_t comma = body.find(',');
    std::string_view item = trimmed(body.substr(0, comma));
    if (!item.empty()) items.emplace_back(std::string(item));
    // Without this exit the last item would loop forever: npos + 1 wraps to 0, so nothing would be
    // removed from the body.
    if (comma == std::string_view::npos) break;
    body.remove_prefix(comma + 1);
  }
  return platform::Value(std::move(items));
}

}  // namespace

PropertyValidator::PropertyValidator(std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)) {}

platform::ValueDict PropertyValidator::validate(const platform::ValueDict& properties) const {
  platform::ValueDict result;
  for (const auto& [name, value] : properties) {
    std::optional<PropertyModel> key = propertyModelFromRawValue(name);
    if (!key) {
      // Only the name: entries that are no configuration keys may be other libraries' secrets.
      if (logger_) {
        logger_->info(LogCategory::configuration, __FILE__, __LINE__,
                      "Tried to overload non-agent property with " + name);
      }
      continue;
    }
    if (std::optional<platform::Value> kept = validated(value, *key)) {
      result.emplace(name, std::move(*kept));
    }
  }
  return result;
}

// Booleans and integers may come back converted or clamped; texts and lists come back exactly as
// given or not at all.
std::optional<platform::Value> PropertyValidator::validated(const platform::Value& value,
                                                            PropertyModel key) const {
  switch (propertyType(key)) {
    case PropertyType::boolean:
      return validatedBool(value, key);
    case PropertyType::integer:
      return validatedInteger(value, key);
    case PropertyType::string:
      if (value.isString()) return value;
      logWrongDataType(
          key, wrongTypeMessage("Tried to load non-string value to string property constant: ", key,
                                value));
      return std::nullopt;
    case PropertyType::stringArray:
      if (const platform::ValueArray* items = value.arrayPtr()) {
        // One item that is no text drops the whole list, not just that item; an empty list passes.
        bool allTexts = true;
        for (const platform::Value& item : *items) allTexts = allTexts && item.isString();
        if (allTexts) return value;
      }
      logWrongDataType(
          key, wrongTypeMessage("Tried to load non-string array value to array property constant: ",
                                key, value));
      return std::nullopt;
    case PropertyType::mixedArray:
      // The items of a mixed list are not inspected, so their types are left to whoever reads the
      // value.
      if (value.isArray()) return value;
      logWrongDataType(
          key, wrongTypeMessage(
                   "Tried to load non-any array value to array property constant: ", key, value));
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<platform::Value> PropertyValidator::validatedBool(const platform::Value& value,
                                                                PropertyModel key) const {
  // Built before the checks because both logging outcomes use it: a converted text extends it, a
  // dropped value logs it unchanged.
  std::string message =
      wrongTypeMessage("Tried to load non-bool value to bool property constant: ", key, value);
  if (const std::string* text = value.stringPtr()) {
    if (std::optional<bool> b = boolFromString(*text)) {
      if (logger_) {
        // The text can be written out as it stands, since it has just matched one of the six
        // Boolean words.
        message += ". Converted string value ";
        message += *text;
        message += " to bool value ";
        message += *b ? "true" : "false";
        message += ".";
        logger_->warning(LogCategory::configuration, __FILE__, __LINE__, message);
      }
      return platform::Value(*b);
    }
  }
  if (value.isBool()) return value;
  logWrongDataType(key, message);
  return std::nullopt;
}

std::optional<platform::Value> PropertyValidator::validatedInteger(const platform::Value& value,
                                                                   PropertyModel key) const {
  if (value.isInteger()) {
    if (std::optional<int64_t> v = value.asInt64()) return platform::Value(clamp(*v, key));
    // An unsigned value beyond the signed range lies above every upper bound.
    return platform::Value(clamp(std::numeric_limits<int64_t>::max(), key));
  }
  // The range runs from -2^63, included, to 2^63, excluded, because 2^63 is exact as a double but
  // one too large for int64_t, and casting it would be undefined. So 5.0 becomes 5, while 5.5 and
  // 1e19 are dropped with a warning instead of being clamped.
  if (std::optional<double> real = value.isReal() ? value.asDouble() : std::nullopt) {
    // A whole real number counts as an integer when it fits.
    if (std::isfinite(*real) && std::trunc(*real) == *real && *real >= -9.2233720368547758e18 &&
        *real < 9.2233720368547758e18) {
      return platform::Value(clamp(static_cast<int64_t>(*real), key));
    }
  }
  logWrongDataType(
      key, wrongTypeMessage("Tried to load non-int value to int property constant: ", key, value));
  return std::nullopt;
}

// Both bounds are inclusive: with a range of 10 to 100, 5 becomes 10, 100 stays and 101 becomes
// 100. The key must be an integer key, as valueRange has no real range for other types.
int64_t PropertyValidator::clamp(int64_t value, PropertyModel key) const {
  IntegerLimits limits = valueRange(key, logger_.get());
  std::string name(rawValue(key));
  if (value < limits.lowerBound) {
    if (logger_) {
      logger_->warning(LogCategory::configuration, __FILE__, __LINE__,
                       "Tried to use key " + name + " with value " + std::to_string(value) +
                           ", which is below the minium allowed values. Setting " + name + " to " +
                           std::to_string(limits.lowerBound) + ".");
    }
    return limits.lowerBound;
  }
  if (value > limits.upperBound) {
    if (logger_) {
      logger_->warning(LogCategory::configuration, __FILE__, __LINE__,
                       "Tried to use key " + name + " with value " + std::to_string(value) +
                           ", which is above the maximum allowed values. Setting " + name + " to " +
                           std::to_string(limits.upperBound) + ".");
    }
    return limits.upperBound;
  }
  return value;
}

// Compares a lowered copy with whole words and does not trim, so "YES" is true but " yes" is no
// Boolean word.
std::optional<bool> PropertyValidator::boolFromString(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "yes" || lower == "1" || lower == "true") return true;
  if (lower == "no" || lower == "0" || lower == "false") return false;
  return std::nullopt;
}

// Each branch only builds a Value and leaves the verdict to validated, so environment texts meet
// the same type checks, clamping and logging as dictionary entries.
std::optional<platform::Value> PropertyValidator::validatedEnvironmentValue(
    std::string_view text, PropertyModel key) const {
  switch (propertyType(key)) {
    case PropertyType::string:
    case PropertyType::boolean:
      return validated(platform::Value(std::string(text)), key);
    case PropertyType::integer: {
      int64_t number = 0;
      const char* begin = text.data();
      const char* end = text.data() + text.size();
      // std::from_chars accepts a leading minus but no plus, so the plus is stepped over: "+5"
      // parses as 5.
      if (!text.empty() && text.front() == '+') ++begin;
      // One sign at most: after a "+" the digits must follow ("+-5" is no number).
      const bool secondSign =
          begin != text.data() && begin != end && (*begin == '-' || *begin == '+');
      // Without the forced error, from_chars would start at the minus of "+-5" and accept it as
      // -5.
      auto [ptr, ec] = secondSign ? std::from_chars_result{begin, std::errc::invalid_argument}
                                  : std::from_chars(begin, end, number);
      // ptr == end demands that the whole text was used, so "5x" and "5 " do not count as numbers.
      if (begin != end && ptr == end && ec == std::errc()) {
        return validated(platform::Value(number), key);
      }
      // On overflow from_chars still moves ptr past all the digits but leaves number untouched.
      // The sign then picks the extreme: "99999999999999999999" becomes the int64_t maximum, which
      // clamp brings down to the key's upper bound.
      if (begin != end && ptr == end && ec == std::errc::result_out_of_range) {
        bool negative = text.front() == '-';
        return validated(platform::Value(negative ? std::numeric_limits<int64_t>::min()
                                                  : std::numeric_limits<int64_t>::max()),
                         key);
      }
      // Handing over the unparsed text makes validatedInteger reject it, which logs the wrong type
      // and returns nothing.
      return validated(platform::Value(std::string(text)), key);
    }
    case PropertyType::stringArray:
    case PropertyType::mixedArray:
      return validated(listFromText(text), key);
  }
  return std::nullopt;
}

// Only logs; the callers drop the value themselves. A wrong type for logLevel is reported a second
// time through warningForced, naming the expected type.
void PropertyValidator::logWrongDataType(PropertyModel key, const std::string& message) const {
  if (!logger_) return;
  logger_->warning(LogCategory::configuration, __FILE__, __LINE__, message);
  if (key == PropertyModel::logLevel) {
    logger_->warningForced(LogCategory::configuration, __FILE__, __LINE__,
                           "QVXLogLevel has been used with the wrong data type, expected " +
                               std::string(propertyTypeName(propertyType(key))));
  }
}

}  // namespace qvx
