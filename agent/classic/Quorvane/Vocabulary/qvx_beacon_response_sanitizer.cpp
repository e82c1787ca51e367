/*
 * Checks a configuration answer part by part and rebuilds it with usable values. The one-argument
 * sanitizeDict hands three sub-objects to their own methods; these build a table from key to
 * permitted values, and the two-argument sanitizeDict applies it. A value that fails its check is
 * replaced by the fallback, not moved to the nearest bound. The input stays untouched, since
 * results go into new dictionaries. An unexpected visit store version is also logged and reported,
 * and that check has to read the raw value before the table replaces it.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response_sanitizer.h"

#include <limits>

#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/number_reading.h"
#include "platform/foundation/values/text.h"

namespace qvx {

using platform::Value;
using platform::ValueArray;
using platform::ValueDict;

namespace {

constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int kExpectedVisitStoreVersion = 2;

// Numeric order of two numbers (Booleans as 0 and 1): negative, zero or positive.
int compareNumbers(const Value& a, const Value& b) {
  // Equality is settled before any conversion, so a value exactly on a bound counts as equal
  // whatever its kind.
  if (platform::numericallyEqual(a, b)) return 0;
  // Integers beyond 2^53 compare well enough as long doubles for these bounds.
  const auto asLong = [](const Value& v) -> long double {
    if (v.isBool()) return *v.asBool() ? 1 : 0;
    if (v.isUnsigned()) return static_cast<long double>(*v.asUInt64());
    if (v.isInteger()) return static_cast<long double>(*v.asInt64());
    return static_cast<long double>(*v.asDouble());
  };
  // Unequal numbers that round to the same long double come out as 1 here, not 0.
  return asLong(a) < asLong(b) ? -1 : 1;
}

// Two entries without the asValues flag mean a closed interval, so low and high themselves pass.
std::shared_ptr<QVXBeaconValueRange> range(int64_t fallback, int64_t low, int64_t high) {
  return QVXNumberRange::numberRangeWithFallback(Value(fallback), {Value(low), Value(high)});
}

// The flag matters for a list of two: {0, 1} as a set refuses 0.5, while the same list given to
// range() would accept it.
std::shared_ptr<QVXBeaconValueRange> values(int64_t fallback, ValueArray allowed) {
  return QVXNumberRange::numberRangeWithFallbackValues(Value(fallback), std::move(allowed));
}

// An empty optional tells the caller to leave the part out. An object with no keys is different:
// it yields an empty dictionary, which is kept.
std::optional<ValueDict> sanitizePart(const Value* part, const QVXBeaconValueRanges& ranges) {
  if (part == nullptr || !part->isDict()) return std::nullopt;
  return QVXBeaconResponseSanitizer::sanitizeDict(*part->dictPtr(), ranges);
}

}  // namespace

std::shared_ptr<QVXNumberRange> QVXNumberRange::numberRangeWithFallback(Value fallback,
                                                                        ValueArray range) {
  auto result = std::make_shared<QVXNumberRange>();
  result->fallback_ = std::move(fallback);
  result->possibleValues_ = std::move(range);
  return result;
}

std::shared_ptr<QVXNumberRange> QVXNumberRange::numberRangeWithFallbackValues(Value fallback,
                                                                              ValueArray values) {
  auto result = numberRangeWithFallback(std::move(fallback), std::move(values));
  result->asValues_ = true;
  return result;
}

bool QVXNumberRange::checkValue(const Value& number) const {
  if (!number.isNumber()) return false;
  // NaN has no place in an order, so it is refused before compareNumbers has to rank it.
  if (number.isReal() && std::isnan(*number.asDouble())) return false;
  // A list whose length is not two cannot be read as low and high, so it is treated as a set even
  // without the flag.
  if (asValues_ || possibleValues_.size() != 2) {
    for (const Value& allowed : possibleValues_) {
      if (platform::numericallyEqual(allowed, number)) return true;
    }
    return false;
  }
  return compareNumbers(possibleValues_.front(), number) <= 0 &&
         compareNumbers(number, possibleValues_.back()) <= 0;
}

// Text is turned into a number first, and that number is what gets returned. For
// trafficControlPercentage (1 to 100, fallback 100), the text "50" becomes the number 50 and "500"
// becomes 100. Kinds that are neither text nor number get the fallback.
Value QVXNumberRange::sanitizeValue(const Value& value) const {
  Value candidate = value;
  if (const std::string* text = value.stringPtr()) candidate = Value(platform::intValue(*text));
  if (!candidate.isNumber()) return fallback_;
  return checkValue(candidate) ? candidate : fallback_;
}

std::shared_ptr<QVXStringRange> QVXStringRange::stringRangeWithFallback(Value fallback,
                                                                        ValueArray values) {
  auto result = std::make_shared<QVXStringRange>();
  result->fallback_ = std::move(fallback);
  result->possibleValues_ = std::move(values);
  return result;
}

bool QVXStringRange::checkValue(const std::string& text) const {
  const std::string wanted = platform::uppercasedASCII(text);
  for (const Value& allowed : possibleValues_) {
    // Entries that are not text can never match and are skipped.
    const std::string* word = allowed.stringPtr();
    if (word != nullptr && platform::uppercasedASCII(*word) == wanted) return true;
  }
  return false;
}

Value QVXStringRange::sanitizeValue(const Value& value) const {
  Value candidate = value;
  // A number that matches is returned as its text, because the candidate and not the original
  // value is handed back.
  if (value.isNumber()) candidate = Value(value.description());
  const std::string* text = candidate.stringPtr();
  if (text == nullptr) return fallback_;
  return checkValue(*text) ? candidate : fallback_;
}

// Keys without a range are copied as they are, and ranges whose key is absent add nothing: a
// fallback replaces a bad value but does not fill in a missing one. Each range pointer in the
// table must be non-null, as it is dereferenced unchecked.
ValueDict QVXBeaconResponseSanitizer::sanitizeDict(const ValueDict& dict,
                                                   const QVXBeaconValueRanges& ranges) {
  ValueDict out;
  for (const auto& [key, value] : dict) {
    auto it = ranges.find(key);
    out.emplace(key, it == ranges.end() ? value : it->second->sanitizeValue(value));
  }
  return out;
}

std::optional<ValueDict> QVXBeaconResponseSanitizer::sanitizeAppConfig(const Value* part) {
  const QVXBeaconValueRanges ranges{
      {"capture", values(1, {Value(0), Value(1)})},
      {"trafficControlPercentage", range(100, 1, 100)},
  };
  return sanitizePart(part, ranges);
}

// The version is compared on the raw part, because the table below turns any other version into 2
// and would hide the mismatch. A received 3 is therefore logged and reported as 3, yet the result
// holds 2.
std::optional<ValueDict> QVXBeaconResponseSanitizer::sanitizeZazozaVozivConfig(const Value* part) {
  if (part == nullptr || !part->isDict()) return std::nullopt;
  const Value& version = (*part)["visitStoreVersion"];
  // Only a number or text has an integer reading to report.
  if (version.isNumber() || version.isString()) {
    const int32_t received = platform::intValue(version);
    if (received != kExpectedVisitStoreVersion) {
      const std::string message =
          platform::format("unexpected visitstore version - expected '%d' but received '%d.",
                           kExpectedVisitStoreVersion, received);
      QVXLog(Warning, configuration, "%@", Value(message));
      // The monitoring manager may be absent; the warning is then only logged.
      if (auto monitoring = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
        monitoring->monitoringEventWithName("SelfMonitoringUnexpectedVisitStoreVersion", message);
      }
    }
  }
  // Fallbacks are often not the nearest bound: maxEventsPerSession 50 becomes 200, not 100, and
  // sendIntervalSec 5 becomes 120, not 10.
  const QVXBeaconValueRanges ranges{
      {"selfmonitoring", values(1, {Value(0), Value(1)})},
      {"maxEventsPerSession", range(200, 100, kIntMax)},
      {"maxSessionDurationMins", range(360, 10, kIntMax)},
      {"sendIntervalSec", range(120, 10, 120)},
      {"sessionTimeoutSec", range(600, 30, kIntMax)},
      {"maxBeaconSizeKb", range(150, 10, kIntMax)},
      {"visitStoreVersion", values(kExpectedVisitStoreVersion, {Value(kExpectedVisitStoreVersion)})},
      {"maxCachedCrashesCount", range(0, 0, 100)},
  };
  return sanitizePart(part, ranges);
}

std::optional<ValueDict> QVXBeaconResponseSanitizer::sanitizeDynamicConfig(const Value* part) {
  if (part == nullptr || !part->isDict()) return std::nullopt;
  // Works on a copy, because the default for multiplicity has to be added and the caller's part is
  // const.
  Value input = *part;
  // Added by hand since the range table cannot supply missing keys. An explicit 0 is in range and
  // stays 0; only absence or a bad value gives 1.
  if (!input.contains("multiplicity")) input.set("multiplicity", Value(1));
  const QVXBeaconValueRanges ranges{
      {"multiplicity", range(1, 0, kIntMax)},
      {"serverId", range(1, 1, kIntMax)},
      {"status", QVXStringRange::stringRangeWithFallback(Value("OK"), {Value("OK"), Value("ERROR")})},
      {"switchServer", values(0, {Value(1), Value(1)})},
  };
  return sanitizePart(&input, ranges);
}

// Builds the result from four known keys, so anything else at the top level is left behind. An
// answer that is not an object gives an empty dictionary.
ValueDict QVXBeaconResponseSanitizer::sanitizeDict(const Value& answer) {
  ValueDict out;
  if (!answer.isDict()) return out;
  if (auto app = sanitizeAppConfig(answer.find("appConfig"))) out.emplace("appConfig", *app);
  if (auto limits = sanitizeZazozaVozivConfig(answer.find("zazozaVozivConfig"))) {
    out.emplace("zazozaVozivConfig", *limits);
  }
  if (auto dynamic = sanitizeDynamicConfig(answer.find("dynamicConfig"))) {
    out.emplace("dynamicConfig", *dynamic);
  }
  // The timestamp is passed on without a range or kind check, so readers must be ready for any
  // kind of value.
  if (const Value* timestamp = answer.find("timestamp")) out.emplace("timestamp", *timestamp);
  return out;
}

}  // namespace qvx
