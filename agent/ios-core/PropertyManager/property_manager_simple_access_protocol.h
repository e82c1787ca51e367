/*
 * Declares a purely abstract, read-only view of the configuration, so that code which only reads
 * settings can depend on it without reaching the calls that change the store. PropertyManager
 * defines a method of the same name and signature for each getter, and most of them forward to one
 * typed read. Results are returned by value, so a caller owns its strings and arrays. The methods
 * are pure virtual: adding one obliges every concrete implementation to define it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"

namespace qvx {

// One read-only getter per configuration key.
class PropertyManagerSimpleAccessProtocol {
 public:
  // Virtual so that an implementation can be destroyed through a pointer to this interface.
  virtual ~PropertyManagerSimpleAccessProtocol() = default;

  virtual bool isHybridApplication() const = 0;
  virtual bool isAutoStart() const = 0;
  virtual bool shouldStartAsync() const = 0;
  virtual bool isCrashReportingEnabled() const = 0;
  virtual bool shouldSendCrashReports() const = 0;
  virtual bool shouldInstrumentLifecycleMonitoring() const = 0;
  virtual bool shouldInstrumentWebRequestTiming() const = 0;
  virtual bool shouldInstrumentWebViewTiming() const = 0;
  virtual bool shouldUseWebViewStandInDelegate() const = 0;
  virtual bool shouldInstrumentGpsLocation() const = 0;
  virtual bool shouldInstrumentAutoUserAction() const = 0;
  // This and the next getter stand for two separate keys; neither answer includes the other.
  virtual bool shouldAllowSubclassTaggingOld() const = 0;
  virtual bool shouldAllowSubclassTagging() const = 0;
  virtual bool shouldSendEmptyAutoAction() const = 0;
  virtual bool shouldDisableBackgroundModeSend() const = 0;
  virtual bool shouldAllowAnyCert() const = 0;
  virtual bool shouldFilterUrlProtocolDuplicates() const = 0;
  virtual bool shouldStartupLoadBalance() const = 0;
  virtual bool shouldEnableUiActionNamePrivacy() const = 0;
  virtual bool enableSwiftUISessionReplayInstrumentation() const = 0;
  virtual bool shouldDetectRageTaps() const = 0;
  virtual bool shouldInstrumentWebViewInitWithCoder() const = 0;
  // When this is true it outweighs the instrument getters above, but they do not reflect it
  // themselves.
  virtual bool shouldDisableAutoInstrumentation() const = 0;
  virtual bool isUserOptIn() const = 0;
  virtual bool shouldFilterSwiftUIActionDuplicates() const = 0;
  virtual bool shouldInstrumentAsyncWebRequests() const = 0;
  virtual bool shouldWriteDebugLog() const = 0;
  // PropertyManager answers this and the two getters below with hasProperty, not with a boolean
  // read.
  virtual bool shouldDebugMask() const = 0;
  virtual bool shouldDebugFrameHighlight() const = 0;
  virtual bool shouldUseNewVcImplementation() const = 0;
  virtual bool shouldWriteLogsToFile() const = 0;
  virtual bool shouldCacheCrashReport() const = 0;
  virtual bool isANRReportingEnabled() const = 0;
  // Phrased positively while the key behind it disables the feature, so an implementation has to
  // invert the stored value. The same holds for isWebRequestsInstrumentationV2Enabled.
  virtual bool isAppStateTrackingAndANRDetectionEnabled() const = 0;
  virtual bool startupWithStelkEnabled() const = 0;
  virtual bool isWebRequestsInstrumentationV2Enabled() const = 0;
  virtual bool enableOfflineRecovery() const = 0;
  virtual bool userInteractionEnabled() const = 0;
  virtual bool useHitTestImplementation() const = 0;
  virtual bool isEnvironmentIdSupportEnabled() const = 0;
  virtual std::string logLevel() const = 0;
  virtual std::string applicationId() const = 0;
  virtual std::string applicationName() const = 0;
  // Lets a caller tell a missing id from a text, which the plain string getters can't do.
  virtual std::optional<std::string> environmentId() const = 0;
  virtual std::string agentCertificatePath() const = 0;
  virtual std::string beaconUrl() const = 0;
  virtual std::string flavor() const = 0;
  virtual std::string monitorCookie() const = 0;
  virtual std::string replayAgentClass() const = 0;
  virtual std::string replayAgentClassMethod() const = 0;
  virtual std::string replayAgentNotificationClassMethod() const = 0;
  virtual std::string sessionReplayVersion() const = 0;
  virtual std::string cfBundleName() const = 0;
  virtual std::string cfBundleDisplayName() const = 0;
  virtual std::string logDumpPath() const = 0;
  virtual std::string hybridApplicationMode() const = 0;
  // The name carries the unit; intervals and timeouts without a unit in their name should not be
  // assumed to be milliseconds.
  virtual int64_t autoActionTimeoutMilliseconds() const = 0;
  virtual int64_t autoActionMaxDurationMilliseconds() const = 0;
  virtual int64_t refreshStatusInterval() const = 0;
  virtual int64_t sessionSwitchTimeout() const = 0;
  virtual int64_t sessionStoreVersion() const = 0;
  // An integer, although the name reads like a switch; compare it with a number.
  virtual int64_t disableBeaconSanitizing() const = 0;
  virtual int64_t anrTimoutInterval() const = 0;
  virtual int64_t eventThrottlingLimit() const = 0;
  virtual int64_t syncImageKBThreshold() const = 0;
  virtual int64_t appStartMaxFirstStageDuration() const = 0;
  virtual std::vector<std::string> excludedControls() const = 0;
  virtual std::vector<std::string> excludedSRControls() const = 0;
  virtual std::vector<std::string> excludedLifecycleClasses() const = 0;
  virtual std::vector<std::string> uiBackgroundModes() const = 0;
  virtual std::vector<std::string> urlFilters() const = 0;
  virtual std::vector<std::string> setCookiesForDomain() const = 0;
  virtual std::vector<std::string> setSecureCookiesForDomain() const = 0;
  virtual std::vector<std::string> excludedControlClasses() const = 0;
  // Elements are untyped values, so check the type of each before use.
  virtual platform::ValueArray publicKeyPins() const = 0;
};

}  // namespace qvx
