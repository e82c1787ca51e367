#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/ios-core/PropertyManager/environment_reading.h"
#include "agent/ios-core/PropertyManager/plist_reader_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager_advanced_access_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"
#include "agent/ios-core/PropertyManager/property_model.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// The agent's configuration store. Thread-safe: reads run concurrently with addOverrides and
// reset (readers shared, writers exclusive); listeners are called outside the lock.
class PropertyManager final : public PropertyManagerProtocol,
                              public PropertyManagerSimpleAccessProtocol,
                              public PropertyManagerAdvancedAccessProtocol {
 public:
  PropertyManager(std::shared_ptr<PropertyValidatorProtocol> propertyValidator,
                  std::shared_ptr<PlistReaderProtocol> plistReader,
                  std::shared_ptr<EnvironmentReading> environmentReader,
                  std::shared_ptr<LoggerProtocol> logger);

  // PropertyManagerProtocol
  void reset() override;
  void log() override;
  bool hasMandatoryProperties() override;
  void addPropertyChangeListener(std::string key, PropertyChangeCallback callback) override;
  void addOverrides(const platform::ValueDict& overrides) override;
  bool getBoolProperty(std::string_view key) const override;
  std::string getStringProperty(std::string_view key) const override;
  int64_t getIntProperty(std::string_view key) const override;
  std::vector<std::string> getStringArrayProperty(std::string_view key) const override;
  platform::ValueArray getMixedArrayProperty(std::string_view key) const override;
  std::optional<std::string> getStringPropertyRaw(std::string_view key) const override;

  // PropertyManagerSimpleAccessProtocol
  bool isHybridApplication() const override;
  bool isAutoStart() const override;
  bool shouldStartAsync() const override;
  bool isCrashReportingEnabled() const override;
  bool shouldSendCrashReports() const override;
  bool shouldInstrumentLifecycleMonitoring() const override;
  bool shouldInstrumentWebRequestTiming() const override;
  bool shouldInstrumentWebViewTiming() const override;
  bool shouldUseWebViewStandInDelegate() const override;
  bool shouldInstrumentGpsLocation() const override;
  bool shouldInstrumentAutoUserAction() const override;
  bool shouldAllowSubclassTaggingOld() const override;
  bool shouldAllowSubclassTagging() const override;
  bool shouldSendEmptyAutoAction() const override;
  bool shouldDisableBackgroundModeSend() const override;
  bool shouldAllowAnyCert() const override;
  bool shouldFilterUrlProtocolDuplicates() const override;
  bool shouldStartupLoadBalance() const override;
  bool shouldEnableUiActionNamePrivacy() const override;
  bool enableSwiftUISessionReplayInstrumentation() const override;
  bool shouldDetectRageTaps() const override;
  bool shouldInstrumentWebViewInitWithCoder() const override;
  bool shouldDisableAutoInstrumentation() const override;
  bool isUserOptIn() const override;
  bool shouldFilterSwiftUIActionDuplicates() const override;
  bool shouldInstrumentAsyncWebRequests() const override;
  bool shouldWriteDebugLog() const override;
  bool shouldDebugMask() const override;
  bool shouldDebugFrameHighlight() const override;
  bool shouldUseNewVcImplementation() const override;
  bool shouldWriteLogsToFile() const override;
  bool shouldCacheCrashReport() const override;
  bool isANRReportingEnabled() const override;
  bool isAppStateTrackingAndANRDetectionEnabled() const override;
  bool startupWithStelkEnabled() const override;
  bool isWebRequestsInstrumentationV2Enabled() const override;
  bool enableOfflineRecovery() const override;
  bool userInteractionEnabled() const override;
  bool useHitTestImplementation() const override;
  bool isEnvironmentIdSupportEnabled() const override;
  std::string logLevel() const override;
  std::string applicationId() const override;
  std::string applicationName() const override;
  std::optional<std::string> environmentId() const override;
  std::string agentCertificatePath() const override;
  std::string beaconUrl() const override;
  std::string flavor() const override;
  std::string monitorCookie() const override;
  std::string replayAgentClass() const override;
  std::string replayAgentClassMethod() const override;
  std::string replayAgentNotificationClassMethod() const override;
  std::string sessionReplayVersion() const override;
  std::string cfBundleName() const override;
  std::string cfBundleDisplayName() const override;
  std::string logDumpPath() const override;
  std::string hybridApplicationMode() const override;
  int64_t autoActionTimeoutMilliseconds() const override;
  int64_t autoActionMaxDurationMilliseconds() const override;
  int64_t refreshStatusInterval() const override;
  int64_t sessionSwitchTimeout() const override;
  int64_t sessionStoreVersion() const override;
  int64_t disableBeaconSanitizing() const override;
  int64_t anrTimoutInterval() const override;
  int64_t eventThrottlingLimit() const override;
  int64_t syncImageKBThreshold() const override;
  int64_t appStartMaxFirstStageDuration() const override;
  std::vector<std::string> excludedControls() const override;
  std::vector<std::string> excludedSRControls() const override;
  std::vector<std::string> excludedLifecycleClasses() const override;
  std::vector<std::string> uiBackgroundModes() const override;
  std::vector<std::string> urlFilters() const override;
  std::vector<std::string> setCookiesForDomain() const override;
  std::vector<std::string> setSecureCookiesForDomain() const override;
  std::vector<std::string> excludedControlClasses() const override;
  platform::ValueArray publicKeyPins() const override;

  // Offered to the core module only.
  int64_t viewContextMinDurationMilliseconds() const;

  // For callers that read a value on every call and keep what they derive from it: a number that
  // names the store's configuration among every configuration of every store in the process. Each
  // override and reset gives a new one, so what was derived from a value read under a number
  // holds while the store answers that number. A key found in the process environment is logged
  // on every read, so such a key is read each time (readsFromEnvironment).
  std::uint64_t configurationState() const { return state_.load(std::memory_order_acquire); }
  bool readsFromEnvironment(PropertyModel key) const {
    return fromEnvironment_[static_cast<std::size_t>(key)];
  }
  // The URL filter patterns as `urlFilters()` gives them, handed out as the same list while no
  // write or reset happened since they were read (one atomic load on that path). A value from the
  // process environment is read afresh each time, as each such read is logged.
  std::shared_ptr<const std::vector<std::string>> urlFilterList() const;

  // PropertyManagerAdvancedAccessProtocol
  std::string configuredApplicationName() const override;
  std::string getReplayAgentVersionString(const Bundles& bundles) const override;
  std::vector<std::string> getReplayAgentVersion(const Bundles& bundles) const override;
  std::string filteredFlavor() const override;
  bool shouldAutoInstrumentViewContext() const override;
  bool shouldInstrumentAnything() const override;
  bool fusedShouldAllowSubclassTagging() const override;
  platform::ValueArray urlFiltersDict() const override;

  // The configuration keys found in the process environment, as text.
  const EnvironmentDict& currentEnvironmentProperties() const { return environment_; }

 private:
  // The lookup; `raw` skips the default and gives environment values as text.
  std::optional<platform::Value> getProperty(std::string_view key, bool raw) const;
  bool hasProperty(PropertyModel key) const;
  bool getBool(PropertyModel key) const { return getBoolProperty(rawValue(key)); }
  std::string getString(PropertyModel key) const { return getStringProperty(rawValue(key)); }
  int64_t getInt(PropertyModel key) const { return getIntProperty(rawValue(key)); }
  std::vector<std::string> getStringArray(PropertyModel key) const {
    return getStringArrayProperty(rawValue(key));
  }
  platform::ValueArray getMixedArray(PropertyModel key) const {
    return getMixedArrayProperty(rawValue(key));
  }
  std::optional<std::string> optionalString(PropertyModel key) const {
    return getStringPropertyRaw(rawValue(key));
  }
  void warn(std::string message) const;
  // `getBool(key)`, answered from `kept` (state << 1 | value) while nothing was written since
  // it was read; a value from the process environment is read afresh each time (each read logs).
  bool keptBool(PropertyModel key, std::atomic<uint64_t>& kept) const;
  static std::optional<std::vector<std::string>> textsOf(
      const std::optional<platform::Value>& value);

  std::shared_ptr<PropertyValidatorProtocol> validator_;
  std::shared_ptr<PlistReaderProtocol> plistReader_;
  std::shared_ptr<EnvironmentReading> environmentReader_;
  std::shared_ptr<LoggerProtocol> logger_;

  // Fixed after construction.
  EnvironmentDict environment_;
  platform::ValueDict environmentValues_;  // environment_ converted by each key's type
  std::array<bool, kPropertyModelCount> fromEnvironment_{};  // keys present in environment_

  mutable std::shared_mutex cacheMutex_;
  platform::ValueDict overrideCache_;
  platform::ValueDict quorvanePlistCache_;
  platform::ValueDict infoPlistCache_;
  // Taken from a process-wide count whenever the caches above change (under cacheMutex_).
  std::atomic<std::uint64_t> state_{0};

  // Values derived from the caches, each with the state it was read under.
  struct KeptTexts {
    uint64_t state;
    std::shared_ptr<const std::vector<std::string>> texts;
  };
  mutable std::atomic<std::shared_ptr<const KeptTexts>> keptUrlFilters_;
  mutable std::atomic<uint64_t> keptUserOptIn_{0};

  mutable std::mutex listenersMutex_;
  std::vector<std::pair<std::string, PropertyChangeCallback>> propertyChangeListeners_;
};

}  // namespace qvx
