// The classic core's dictionary operations of the configuration manager.
#include "agent/ios-core/Configuration/config_manager.h"

namespace qvx {

using platform::Value;
using platform::ValueDict;

// Goes through the same queue as the write in persistConfigV3Objc and blocks the caller until the
// bytes, or nothing, come back.
std::optional<platform::Bytes> ConfigManager::readConfigV3AsData() const {
  return queue_.syncReturning([this] { return readDataSynced(false); });
}

// A default document that cannot be turned into a dictionary comes out as an empty one, so the
// caller gets a dictionary either way.
ValueDict ConfigManager::defaultConfigV3() const {
  return BeaconResponseV3::basicResponse().asDictionary().value_or(ValueDict());
}

// A refusal shows only in the log: the caller gets its own input back and cannot tell it from a
// sanitised result.
ValueDict ConfigManager::sanitizeConfigV3(const ValueDict& config) const {
  auto sanitized = ConfigSanitizerV3::sanitize(Value(config));
  if (!sanitized) {
    logger_->severe(LogCategory::configuration, __FILE__, __LINE__,
                    "Failed to sanitize the config: " + Value(config).description() + " error " +
                        sanitized.error().description());
    return config;
  }
  return std::move(sanitized).value();
}

// An absent config gives an empty dictionary, not the default document, and the sanitiser is not
// run.
ValueDict ConfigManager::sanitizeConfigV3Objc(const std::optional<ValueDict>& config) const {
  if (!config) {
    logger_->warning(LogCategory::communication, __FILE__, __LINE__, "config is nil");
    return ValueDict();
  }
  return sanitizeConfigV3(*config);
}

// With current {appConfig: A, dynamicConfig: D1}, a new {dynamicConfig: D2} gives {appConfig: A,
// dynamicConfig: D2}, while a new document without dynamicConfig gives the current one back, even
// if it carries other sections.
ValueDict ConfigManager::mergeCurrentConfigV3(const ValueDict& currentConfig,
                                              const ValueDict& newConfig) const {
  constexpr LogCategory category = LogCategory::configuration;
  auto newDynamic = newConfig.find("dynamicConfig");
  if (newDynamic == newConfig.end()) {
    logger_->all(category, __FILE__, __LINE__,
                 "New config is missing dynamic config, using the current one: " +
                     Value(currentConfig).description());
    return currentConfig;
  }
  // Both static sections are needed to count as full; if only one came, it is dropped and just the
  // dynamic part is used.
  const bool isFull = newConfig.contains("appConfig") && newConfig.contains("zazozaVozivConfig");
  logger_->all(category, __FILE__, __LINE__,
               "Merging " + Value(currentConfig).description() + " with " +
                   Value(newConfig).description() + " isFull: " + (isFull ? "true" : "false") +
                   "...");
  if (isFull) return newConfig;
  ValueDict merged = currentConfig;
  // The dynamic section is replaced whole, not merged key by key, so a key found only in the old
  // section is gone afterwards.
  merged.insert_or_assign("dynamicConfig", newDynamic->second);
  logger_->all(category, __FILE__, __LINE__,
               "New config is not full, applying its dynamic config to the current config: " +
                   Value(merged).description());
  return merged;
}

// An absent current config gives nothing, even when the new one is full. An absent new config
// becomes an empty dictionary, which lacks dynamicConfig and so yields the current one.
std::optional<ValueDict> ConfigManager::mergeCurrentConfigV3Objc(
    const std::optional<ValueDict>& currentConfig,
    const std::optional<ValueDict>& newConfig) const {
  if (!currentConfig) {
    logger_->warning(LogCategory::communication, __FILE__, __LINE__, "currentConfig is nil");
    return std::nullopt;
  }
  return mergeCurrentConfigV3(*currentConfig, newConfig.value_or(ValueDict()));
}

void ConfigManager::persistConfigV3Objc(const std::optional<ValueDict>& config) {
  if (!config) {
    logger_->warning(LogCategory::communication, __FILE__, __LINE__, "config is nil");
    return;
  }
  // Capturing by reference relies on sync() returning only after the block has run.
  queue_.sync([&] { persistSynced(*config, false); });
}

}  // namespace qvx
