#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ios-core/Configuration/configuration_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// Where a configuration document comes from.
enum class SanitizationOption {
  // An answer of the server: a version 4 application part must name its application.
  serverResponse,
  // A document read back from the agent's own configuration file.
  storedConfig,
};

// The key rules: each forces one key of a JSON object into its class and range, in place.
// The value classes: a whole number is a number with an integral value (2 and 2.0 alike, true and
// false as 1 and 0), signed 64-bit; a boolean is true or false, or a whole number.
struct ConfigKeyRules {
  static constexpr int64_t noMaximum = std::numeric_limits<int64_t>::max();
  static constexpr double largestDouble = std::numeric_limits<double>::max();

  // A boolean, or a whole number (0 false, anything else true); else the fallback, or no key.
  static void sanitizeBool(platform::ValueDict& object, std::string_view key,
                           std::optional<bool> fallback);
  // A whole number clamped to [min, max]; else the fallback, or no key.
  static void sanitizeInt(platform::ValueDict& object, std::string_view key, int64_t min,
                          int64_t max, std::optional<int64_t> fallback);
  // A string equal to one of the allowed values without regard to case, kept as received; else the
  // fallback.
  static void sanitizeString(platform::ValueDict& object, std::string_view key,
                             std::initializer_list<std::string_view> allowed,
                             std::string_view fallback);
  // Any number clamped to [min, max]; anything else is left as it is.
  static void sanitizeDouble(platform::ValueDict& object, std::string_view key, double min,
                             double max);
  // An array of strings only; else the fallback.
  static void sanitizeStringArray(platform::ValueDict& object, std::string_view key,
                                  const std::vector<std::string>& fallback);
  // A string; else the fallback, or no key.
  static void sanitizeOptionalString(platform::ValueDict& object, std::string_view key,
                                     std::optional<std::string> fallback);

  // The value classes, for the rules above and the derived flags.
  static std::optional<int64_t> wholeNumber(const platform::Value& value);
  static std::optional<bool> booleanValue(const platform::Value& value);
};

// Repairs a version 3 document before it is decoded. Stateless.
class ConfigSanitizerV3 {
 public:
  // The keys that the rules name.
  struct Key {
    static constexpr std::string_view appConfig = "appConfig";
    static constexpr std::string_view dynamicConfig = "dynamicConfig";
    static constexpr std::string_view zazozaVozivConfig = "zazozaVozivConfig";
    static constexpr std::string_view timestamp = "timestamp";
    static constexpr std::string_view replayConfig = "replayConfig";
    static constexpr std::string_view rageTapConfig = "rageTapConfig";
  };

  // The whole document: fails with invalidBody for a value that is not an object or that has no
  // object under "dynamicConfig". The argument is not changed.
  static ConfigurationResult<platform::ValueDict> sanitize(const platform::Value& config);

  // One part, given the value found under its key (nullptr when there is none); nothing when that
  // is no object, and the caller then removes the key.
  static std::optional<platform::ValueDict> sanitizeAppConfig(const platform::Value* value);
  static std::optional<platform::ValueDict> sanitizeDynamicConfig(const platform::Value* value);
  static std::optional<platform::ValueDict> sanitizeZazozaVozivConfig(const platform::Value* value);

 private:
  static std::optional<platform::ValueDict> sanitizeReplayAgentAppConfig(
      const platform::Value* value);
  static std::optional<platform::ValueDict> sanitizeRageTapConfig(const platform::Value* value);
  static std::optional<platform::ValueDict> sanitizeReplayAgentZazozaVozivConfig(
      const platform::Value* value);
};

// Repairs a version 4 document before it is decoded. Stateless.
class ConfigSanitizerV4 {
 public:
  struct Key {
    static constexpr std::string_view appConfig = "appConfig";
    static constexpr std::string_view dynamicConfig = "dynamicConfig";
    static constexpr std::string_view environmentConfig = "environmentConfig";
    static constexpr std::string_view revision = "revision";
    static constexpr std::string_view applicationId = "applicationId";
    static constexpr std::string_view state = "state";
    static constexpr std::string_view bp3Config = "bp3Config";
  };

  // The whole document. Fails with invalidBody for a value that is not an object or whose
  // "dynamicConfig" is no object holding "state", and, for a server answer, with invalidAppId
  // when "appConfig" lacks "applicationId" (checked first).
  static ConfigurationResult<platform::ValueDict> sanitize(const platform::Value& config,
                                                           SanitizationOption option);

 private:
  static ConfigurationResult<std::optional<platform::ValueDict>> sanitizeAppConfig(
      const platform::Value* value, SanitizationOption option);
  static ConfigurationResult<platform::ValueDict> sanitizeDynamicConfig(
      const platform::Value* value);
  static std::optional<platform::ValueDict> sanitizeEnvironmentConfig(const platform::Value* value);
};

}  // namespace qvx
