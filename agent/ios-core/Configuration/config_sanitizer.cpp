/*
 * Turns a received or stored configuration object into one whose known keys hold values of the
 * expected kind and range, so that the strict decoding that follows does not fail on a repairable
 * value. An entry point copies the top-level object, then passes the sub-parts through part
 * functions, which apply the key rules to their own copies and hand them back to be stored or
 * dropped. The version 4 code reuses the version 3 part functions for the objects nested under
 * "bp3Config". Keys that no rule names pass through unchanged, and only a few structural faults
 * end in an error. Nothing is shared between calls.
 */
#include "agent/ios-core/Configuration/config_sanitizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/values/text.h"

namespace qvx {

using platform::Value;
using platform::ValueDict;

namespace {

// The result points into the object, so it must be used before that key is stored or removed.
const Value* lookup(const ValueDict& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

void store(ValueDict& object, std::string_view key, Value value) {
  object.insert_or_assign(std::string(key), std::move(value));
}

// Searching first lets the string_view serve as the key and makes an absent key a no-op.
void removeKey(ValueDict& object, std::string_view key) {
  auto it = object.find(key);
  if (it != object.end()) object.erase(it);
}

// Replaces the sub-part under `key` by its sanitised form, or removes the key when the part
// function gives nothing.
template <class PartFunction>
void replacePart(ValueDict& object, std::string_view key, PartFunction sanitizePart) {
  // The part function returns an independent copy, so overwriting or erasing the entry it was read
  // from is harmless. It also runs when the key is missing, with nullptr, and the removal below
  // then does nothing.
  std::optional<ValueDict> part = sanitizePart(lookup(object, key));
  if (part) {
    store(object, key, Value(std::move(*part)));
  } else {
    removeKey(object, key);
  }
}

// The object under a part key, copied for changing; nothing when it is no object.
std::optional<ValueDict> objectOf(const Value* value) {
  // A missing key, a null and a value of another kind all give the same answer here, so callers
  // cannot tell them apart.
  if (value == nullptr || !value->isDict()) return std::nullopt;
  return *value->dictPtr();
}

}  // namespace

// Key rules ---------------------------------------------------------------------------------------

std::optional<int64_t> ConfigKeyRules::wholeNumber(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return *value.asBool() ? 1 : 0;
    case Value::Kind::Int:
      return *value.asInt64();
    case Value::Kind::UInt: {
      const uint64_t u = *value.asUInt64();
      // A value above the signed maximum saturates instead of wrapping to a negative number:
      // 9223372036854775808 becomes 9223372036854775807, which a later clamp still treats as
      // large.
      return u > static_cast<uint64_t>(noMaximum) ? noMaximum : static_cast<int64_t>(u);
    }
    case Value::Kind::Real: {
      const double d = *value.asDouble();
      // Fractions, infinities and NaN are no whole numbers: 2.0 gives 2, while 2.5 gives nothing
      // and leads the caller to its fallback.
      if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
      // Integral values beyond the signed 64-bit range are whole numbers at its ends.
      if (d >= 9223372036854775808.0) return noMaximum;
      // The lower bound itself is exactly representable as a double and passes on to the cast.
      // Smaller values must be caught here, because casting a double outside the integer's range
      // is undefined behaviour.
      if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

// Stricter than sanitizeBool: of the whole numbers only 0 and 1 count, so 2 gives nothing here
// although sanitizeBool would store true for it.
std::optional<bool> ConfigKeyRules::booleanValue(const Value& value) {
  if (auto b = value.asBool()) return *b;
  const std::optional<int64_t> n = wholeNumber(value);
  if (n && (*n == 0 || *n == 1)) return *n == 1;
  return std::nullopt;
}

// The accepted value is written back as a real boolean, because the decoder refuses numbers in
// boolean fields. For example 5 becomes true and 0.0 becomes false, while 0.5 or a string takes
// the fallback.
void ConfigKeyRules::sanitizeBool(ValueDict& object, std::string_view key,
                                  std::optional<bool> fallback) {
  const Value* value = lookup(object, key);
  std::optional<bool> accepted;
  if (value != nullptr) {
    if (auto b = value->asBool()) {
      accepted = *b;
    } else if (auto n = wholeNumber(*value)) {
      accepted = *n != 0;
    }
  }
  if (accepted) {
    store(object, key, Value(*accepted));
  } else if (fallback) {
    store(object, key, Value(*fallback));
  } else {
    removeKey(object, key);
  }
}

void ConfigKeyRules::sanitizeInt(ValueDict& object, std::string_view key, int64_t min, int64_t max,
                                 std::optional<int64_t> fallback) {
  const Value* value = lookup(object, key);
  // Out of range and wrong kind are treated differently. With the limits 10 to 120 and the
  // fallback 120, 300 becomes 120 and 5 becomes 10, but 60.5 or the string "60" takes the
  // fallback. The fallback is stored without clamping, so callers must pass one that lies within
  // the limits.
  std::optional<int64_t> accepted = value != nullptr ? wholeNumber(*value) : std::nullopt;
  if (accepted) {
    store(object, key, Value(std::clamp(*accepted, min, max)));
  } else if (fallback) {
    store(object, key, Value(*fallback));
  } else {
    removeKey(object, key);
  }
}

void ConfigKeyRules::sanitizeString(ValueDict& object, std::string_view key,
                                    std::initializer_list<std::string_view> allowed,
                                    std::string_view fallback) {
  const Value* value = lookup(object, key);
  if (value != nullptr && value->isString()) {
    const std::string upper = platform::uppercasedASCII(*value->stringPtr());
    for (std::string_view candidate : allowed) {
      // Because the received spelling survives, "ok" stays "ok" where "OK" is allowed, and later
      // comparisons have to ignore case as well.
      if (upper == platform::uppercasedASCII(candidate)) return;  // kept as received
    }
  }
  store(object, key, Value(std::string(fallback)));
}

void ConfigKeyRules::sanitizeDouble(ValueDict& object, std::string_view key, double min,
                                    double max) {
  const Value* value = lookup(object, key);
  if (value == nullptr || !value->isNumber()) return;
  // A boolean is converted by hand to 1.0 or 0.0, since the decoder rejects booleans where it
  // expects a double. A missing key is not filled in by this rule.
  const double number = value->isBool() ? (*value->asBool() ? 1.0 : 0.0) : *value->asDouble();
  store(object, key, Value(std::clamp(number, min, max)));
}

void ConfigKeyRules::sanitizeStringArray(ValueDict& object, std::string_view key,
                                         const std::vector<std::string>& fallback) {
  const Value* value = lookup(object, key);
  if (value != nullptr && value->isArray()) {
    const auto& items = *value->arrayPtr();
    // One element of another kind rejects the whole array; good elements are not picked out. An
    // empty array passes and is kept.
    if (std::all_of(items.begin(), items.end(), [](const Value& v) { return v.isString(); })) {
      return;
    }
  }
  platform::ValueArray replacement;
  for (const std::string& text : fallback) replacement.emplace_back(text);
  store(object, key, Value(std::move(replacement)));
}

void ConfigKeyRules::sanitizeOptionalString(ValueDict& object, std::string_view key,
                                            std::optional<std::string> fallback) {
  const Value* value = lookup(object, key);
  // An empty string is still a string and is kept; a null counts as no string.
  if (value != nullptr && value->isString()) return;
  if (fallback) {
    store(object, key, Value(std::move(*fallback)));
  } else {
    removeKey(object, key);
  }
}

// Version 3 ---------------------------------------------------------------------------------------

using R = ConfigKeyRules;

ConfigurationResult<ValueDict> ConfigSanitizerV3::sanitize(const Value& config) {
  std::optional<ValueDict> object = objectOf(&config);
  if (!object) return ConfigurationError::sanitizing(APIResponseError::invalidBody);
  replacePart(*object, Key::appConfig, sanitizeAppConfig);
  replacePart(*object, Key::dynamicConfig, sanitizeDynamicConfig);
  replacePart(*object, Key::zazozaVozivConfig, sanitizeZazozaVozivConfig);
  R::sanitizeDouble(*object, Key::timestamp, 0, R::largestDouble);
  // Checked after the replacement above, which has already removed a "dynamicConfig" that is no
  // object, so this one lookup covers both the missing and the malformed case.
  if (lookup(*object, Key::dynamicConfig) == nullptr) {
    return ConfigurationError::sanitizing(APIResponseError::invalidBody);
  }
  // The dereferenced optional is not moved implicitly on return, so the explicit move avoids
  // copying the whole document.
  return std::move(*object);
}

// Also applied to "bp3Config" inside a version 4 application part, so a changed limit or default
// affects both document versions.
std::optional<ValueDict> ConfigSanitizerV3::sanitizeAppConfig(const Value* value) {
  std::optional<ValueDict> part = objectOf(value);
  if (!part) return std::nullopt;
  R::sanitizeBool(*part, "capture", true);
  R::sanitizeInt(*part, "trafficControlPercentage", 1, 100, 100);
  R::sanitizeBool(*part, "gen3Enabled", false);
  replacePart(*part, Key::replayConfig, sanitizeReplayAgentAppConfig);
  return part;
}

std::optional<ValueDict> ConfigSanitizerV3::sanitizeReplayAgentAppConfig(const Value* value) {
  std::optional<ValueDict> part = objectOf(value);
  if (!part) return std::nullopt;
  // Derived first, from the values as received. A flag that is a boolean stays (stored as one, so
  // that it decodes); otherwise the part is a full replay configuration when it carries both a
  // share and the crash switch.
  const Value* flag = lookup(*part, "isFMSRConfig");
  std::optional<bool> explicitFlag = flag != nullptr ? R::booleanValue(*flag) : std::nullopt;
  if (explicitFlag) {
    store(*part, "isFMSRConfig", Value(*explicitFlag));
  } else {
    // Both keys must be examined before the rules below fill in their defaults; afterwards they
    // would be present in each case and the flag would come out true. A share of 50 with
    // crashesEnabled 1 derives true. A share of 50 alone derives false, and so does crashesEnabled
    // 5, because booleanValue accepts only 0 and 1.
    const Value* share = lookup(*part, "trafficControlPercentage");
    const Value* crashes = lookup(*part, "crashesEnabled");
    const bool derived = share != nullptr && share->isNumber() && crashes != nullptr &&
                         R::booleanValue(*crashes).has_value();
    store(*part, "isFMSRConfig", Value(derived));
  }
  R::sanitizeBool(*part, "capture", false);
  R::sanitizeInt(*part, "imageRetentionTimeInMinutes", 0, R::noMaximum, 1440);
  R::sanitizeInt(*part, "trafficControlPercentage", 0, R::noMaximum, 0);
  R::sanitizeBool(*part, "crashesEnabled", false);
  return part;
}

std::optional<ValueDict> ConfigSanitizerV3::sanitizeDynamicConfig(const Value* value) {
  std::optional<ValueDict> part = objectOf(value);
  if (!part) return std::nullopt;
  R::sanitizeString(*part, "status", {"OK", "ERROR"}, "OK");
  R::sanitizeInt(*part, "multiplicity", 0, R::noMaximum, 1);
  // Zero and negative ids are raised to 1, whereas a multiplicity of 0 is a valid value and stays.
  R::sanitizeInt(*part, "serverId", 1, R::noMaximum, 1);
  R::sanitizeBool(*part, "switchServer", false);
  return part;
}

std::optional<ValueDict> ConfigSanitizerV3::sanitizeZazozaVozivConfig(const Value* value) {
  std::optional<ValueDict> part = objectOf(value);
  if (!part) return std::nullopt;
  // Minimum, maximum and fallback coincide, so the stored result is 2 whatever was received.
  R::sanitizeInt(*part, "visitStoreVersion", 2, 2, 2);
  R::sanitizeBool(*part, "selfmonitoring", true);
  R::sanitizeInt(*part, "maxEventsPerSession", 100, R::noMaximum, 200);
  R::sanitizeInt(*part, "maxSessionDurationMins", 10, R::noMaximum, 360);
  R::sanitizeInt(*part, "sendIntervalSec", 10, 120, 120);
  R::sanitizeInt(*part, "sessionTimeoutSec", 30, R::noMaximum, 600);
  R::sanitizeInt(*part, "maxBeaconSizeKb", 10, R::noMaximum, 150);
  R::sanitizeInt(*part, "maxCachedCrashesCount", 0, 100, 0);
  // The nested parts are optional: when one is missing or is no object, its key is absent
  // afterwards and no defaults are made up for it.
  replacePart(*part, Key::rageTapConfig, sanitizeRageTapConfig);
  replacePart(*part, Key::replayConfig, sanitizeReplayAgentZazozaVozivConfig);
  return part;
}

std::optional<ValueDict> ConfigSanitizerV3::sanitizeRageTapConfig(const Value* value) {
  std::optional<ValueDict> part = objectOf(value);
  if (!part) return std::nullopt;
  R::sanitizeInt(*part, "tapDuration", 0, R::noMaximum, 100);
  R::sanitizeInt(*part, "dispersionRadius", 0, R::noMaximum, 100);
  R::sanitizeInt(*part, "timespanDifference", 0, R::noMaximum, 300);
  R::sanitizeInt(*part, "minimumNumberOfTaps", 3, R::noMaximum, 3);
  return part;
}

std::optional<ValueDict> ConfigSanitizerV3::sanitizeReplayAgentZazozaVozivConfig(
    const Value* value) {
  std::optional<ValueDict> part = objectOf(value);
  if (!part) return std::nullopt;
  R::sanitizeInt(*part, "protocolVersion", 0, R::noMaximum, 1);
  R::sanitizeBool(*part, "selfmonitoring", false);
  return part;
}

// Version 4 ---------------------------------------------------------------------------------------

ConfigurationResult<ValueDict> ConfigSanitizerV4::sanitize(const Value& config,
                                                           SanitizationOption option) {
  std::optional<ValueDict> object = objectOf(&config);
  if (!object) return ConfigurationError::sanitizing(APIResponseError::invalidBody);

  // The outer result carries a failure that rejects the document; the optional inside it only says
  // whether there is an application part to keep. Testing this before the dynamic part decides
  // which error is reported when both are faulty.
  auto app = sanitizeAppConfig(lookup(*object, Key::appConfig), option);
  if (!app) return app.error();
  if (app.value()) {
    store(*object, Key::appConfig, Value(*std::move(app).value()));
  } else {
    removeKey(*object, Key::appConfig);
  }

  auto dynamic = sanitizeDynamicConfig(lookup(*object, Key::dynamicConfig));
  if (!dynamic) return dynamic.error();
  // Stored directly, not through replacePart, because this part is mandatory and its absence has
  // already returned an error.
  store(*object, Key::dynamicConfig, Value(std::move(dynamic).value()));

  replacePart(*object, Key::environmentConfig, sanitizeEnvironmentConfig);
  R::sanitizeDouble(*object, Key::revision, 0, R::largestDouble);
  return std::move(*object);
}

ConfigurationResult<std::optional<ValueDict>> ConfigSanitizerV4::sanitizeAppConfig(
    const Value* value, SanitizationOption option) {
  std::optional<ValueDict> part = objectOf(value);
  // A missing application part is a success with no content, even for a server answer; the
  // application id is demanded only when the part exists.
  if (!part) return std::optional<ValueDict>();
  // Only the presence of the key is tested, not the kind of its value. A stored document may lack
  // it.
  if (option == SanitizationOption::serverResponse && !part->contains(Key::applicationId)) {
    return ConfigurationError::sanitizing(APIResponseError::invalidAppId);
  }
  R::sanitizeBool(*part, "capture", true);
  R::sanitizeInt(*part, "maxBeaconSizeKib", 256, 10240, 1024);
  R::sanitizeInt(*part, "maxEventSizeKib", 256, 1024, 256);
  R::sanitizeStringArray(*part, "userInteractionCapture", {});
  R::sanitizeBool(*part, "traceContext", true);
  R::sanitizeBool(*part, "uaEnable", true);
  // With no fallback, an unusable value leaves the key out, so "not stated" stays distinct from an
  // explicit false. The same holds for the next key.
  R::sanitizeBool(*part, "rum2gEnabled", std::nullopt);
  R::sanitizeBool(*part, "rum3gIDsEnabled", std::nullopt);
  R::sanitizeInt(*part, "uaActivityEndDelayMs", 0, 5000, 100);
  R::sanitizeInt(*part, "uaActivityValidationDelayMs", 0, 5000, 100);
  R::sanitizeInt(*part, "uaMaxDurationMs", 1000, 180000, 50000);
  replacePart(*part, Key::bp3Config, ConfigSanitizerV3::sanitizeAppConfig);
  return part;
}

ConfigurationResult<ValueDict> ConfigSanitizerV4::sanitizeDynamicConfig(const Value* value) {
  std::optional<ValueDict> part = objectOf(value);
  // The key has to exist, but its value may be repaired: {"state": 7} becomes "enabled", while an
  // empty object fails.
  if (!part || !part->contains(Key::state)) {
    return ConfigurationError::sanitizing(APIResponseError::invalidBody);
  }
  R::sanitizeString(*part, Key::state, {"enabled", "disabled", "priority=high"}, "enabled");
  replacePart(*part, Key::bp3Config, ConfigSanitizerV3::sanitizeDynamicConfig);
  return std::move(*part);
}

std::optional<ValueDict> ConfigSanitizerV4::sanitizeEnvironmentConfig(const Value* value) {
  std::optional<ValueDict> part = objectOf(value);
  if (!part) return std::nullopt;
  R::sanitizeInt(*part, "maxBeaconSizeKib", 256, 10240, 1024);
  R::sanitizeInt(*part, "maxEventSizeKib", 256, 1024, 256);
  R::sanitizeBool(*part, "rum2gEnabled", std::nullopt);
  R::sanitizeBool(*part, "rum3gIDsEnabled", std::nullopt);
  // Dropping a value of the wrong kind lets an optional field decode as absent, where keeping it
  // would make the decoder fail with a type mismatch.
  R::sanitizeOptionalString(*part, "tracestateKeyPrefix", std::nullopt);
  R::sanitizeOptionalString(*part, "environmentId", std::nullopt);
  // Here "bp3Config" takes the rules of the version 3 "zazozaVozivConfig" part; the same key in
  // the application and dynamic parts takes other rules, so the three must not be interchanged.
  replacePart(*part, Key::bp3Config, ConfigSanitizerV3::sanitizeZazozaVozivConfig);
  return part;
}

}  // namespace qvx
