#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// The closed list of configuration keys, in their fixed declaration order.
enum class PropertyModel : int {
  logLevel,
  applicationId,
  beaconUrl,
  agentCertificatePath,
  allowAnyCert,
  startupLoadBalancing,
  autoStart,
  hybridApplication,
  hybridApplicationMode,
  environmentId,
  setCookiesForDomain,
  setSecureCookiesForDomain,
  crashReportingEnabled,
  sendCrashReports,
  userOptIn,
  instrumentGpsLocation,
  instrumentLifecycleMonitoring,
  excludedLifecycleClasses,
  instrumentAutoUserAction,
  autoActionTimeoutMilliseconds,
  autoActionMaxDurationMilliseconds,
  sendEmptyAutoAction,
  excludedControls,
  excludedSRControls,
  excludedControlClasses,
  instrumentWebRequestTiming,
  filterURLProtocolDuplicates,
  instrumentWebViewTiming,
  webViewStandInDelegate,
  urlFilters,
  webViewInstrumentInitWithCoder,
  detectRageTaps,
  uiActionNamePrivacy,
  filterSwiftUIActionDuplicates,
  instrumentAsyncWebRequests,
  debugMasking,
  debugFrameHighlight,
  publicKeyPins,
  writeLogsToFile,
  anrTimeout,
  anrReportingEnabled,
  startupWithStelkEnabled,
  appStartMaxFirstStageDuration,
  monitorCookie,
  flavor,
  applicationName,
  replayAgentClass,
  replayAgentClassMethod,
  replayAgentNotificationClassMethod,
  sessionReplayVersion,
  syncImageKBThreshold,
  refreshStatusInterval,
  disableAutoInstrumentation,
  allowSubclassTagging,
  subclassTagging,
  disableBackgroundModeSend,
  startAsync,
  writeDebugLog,
  logDumpPath,
  sessionSwitchTimeout,
  sessionStoreVersion,
  disableBeaconSanitizing,
  newVcImplementation,
  cacheCrashReport,
  disableAppStateTracking,
  disableWebRequestsInstrumentationV2,
  userInteractionEnabled,
  swiftUIEnableSessionReplayInstrumentation,
  eventThrottlingLimit,
  viewContextMinDurationMilliseconds,
  enableOfflineRecovery,
  useHitTestImplementation,
  isEnvironmentIdSupportEnabled,
  uiBackgroundModes,
  cfBundleName,
  cfBundleDisplayName,
  osActivityMode
};

// The type of a key's value. `boolean` is printed as "bool".
enum class PropertyType { boolean, string, integer, stringArray, mixedArray };

// Inclusive bounds of an integer key.
struct IntegerLimits {
  int64_t lowerBound = 0;
  int64_t upperBound = 0;
  bool operator==(const IntegerLimits&) const = default;
};

inline constexpr std::size_t kPropertyModelCount = 77;

// The case name of a type: "bool", "string", "integer", "stringArray", "mixedArray".
std::string_view propertyTypeName(PropertyType type);

// Every key in declaration order.
std::span<const PropertyModel> allPropertyModels();

// The key's text name ("QVXLogLevel").
std::string_view rawValue(PropertyModel key);
// Key from its exact text name; no trimming, no case folding.
std::optional<PropertyModel> propertyModelFromRawValue(std::string_view name);
// The key's case name ("logLevel").
std::string_view caseName(PropertyModel key);
PropertyType propertyType(PropertyModel key);

// The default as a value of the key's type (Boolean, text, signed integer, list of texts, list).
platform::Value defaultValue(PropertyModel key);

// Typed defaults and the range of an integer key. Asked of a key of another type they log a
// warning (category configuration) through `logger`, when given, and answer a neutral value.
bool getDefaultBoolValue(PropertyModel key, LoggerProtocol* logger = nullptr);
std::string getDefaultStringValue(PropertyModel key, LoggerProtocol* logger = nullptr);
int64_t getDefaultIntValue(PropertyModel key, LoggerProtocol* logger = nullptr);
std::vector<std::string> getDefaultArrayValue(PropertyModel key, LoggerProtocol* logger = nullptr);
IntegerLimits valueRange(PropertyModel key, LoggerProtocol* logger = nullptr);

// Keys No. 0 to 42 except excludedSRControls and startupWithStelkEnabled: the keys whose resolved
// values the configuration dump prints.
bool isPublicProperty(PropertyModel key);

}  // namespace qvx
