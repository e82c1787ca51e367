/*
 * Holds the fixed description of each configuration key and answers questions about it: names,
 * type, default, limits and whether it is public. One constexpr table, kKeys, is the single
 * source, and the numeric value of a PropertyModel is its row index, a rule checked at compile
 * time. Lookups by key index the table directly, while lookups by raw name go through a hash map
 * built from it on first use. Typed default readers compare the requested type with the table
 * first and, on a mismatch, log a warning if there is a logger and return a neutral value.
 */
#include "agent/ios-core/PropertyManager/property_model.h"

#include <array>
#include <limits>
#include <unordered_map>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"

namespace qvx {
namespace {

// One table row. The type column decides which of the default columns counts; the others hold
// false, an empty text or 0 as filler and carry no meaning.
struct KeyEntry {
  // Must equal the row's index, since entry uses the key as an index and never compares this
  // field.
  PropertyModel key;
  // The external name under which the setting is looked up. Most begin with QVX, but platform keys
  // such as CFBundleName do not, so don't build it from a prefix.
  std::string_view name;
  // The enumerator's own spelling, used in log messages. It has to be kept in step by hand when an
  // enumerator is renamed.
  std::string_view caseName;
  // Selects the default column in defaultValue and guards the typed default readers.
  PropertyType type;
  // Read only for boolean rows.
  bool defaultBool;
  // Read only for string rows. Empty is also a real default there, as for applicationId.
  std::string_view defaultString;
  // Read only for integer rows; defaultValue and getDefaultIntValue return it without comparing it
  // with the limits.
  int64_t defaultInt;
  // Lower limit of an integer setting, handed out by valueRange. A default may sit exactly on it:
  // eventThrottlingLimit has 1000 for both.
  int64_t lower;
  // Upper limit, 0 as filler in rows of other types. The largest int64_t stands for no practical
  // cap.
  int64_t upper;
};

// clang-format off
constexpr std::array<KeyEntry, kPropertyModelCount> kKeys{{
    {PropertyModel::logLevel, "QVXLogLevel", "logLevel", PropertyType::string, false, "OFF", 0, 0, 0},
    {PropertyModel::applicationId, "QVXApplicationID", "applicationId", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::beaconUrl, "QVXBeaconURL", "beaconUrl", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::agentCertificatePath, "QVXAgentCertificatePath", "agentCertificatePath", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::allowAnyCert, "QVXAllowAnyCert", "allowAnyCert", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::startupLoadBalancing, "QVXStartupLoadBalancing", "startupLoadBalancing", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::autoStart, "QVXAutoStart", "autoStart", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::hybridApplication, "QVXHybridApplication", "hybridApplication", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::hybridApplicationMode, "QVXHybridApplicationMode", "hybridApplicationMode", PropertyType::string, false, "cookies", 0, 0, 0},
    {PropertyModel::environmentId, "QVXEnvironmentID", "environmentId", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::setCookiesForDomain, "QVXSetCookiesForDomain", "setCookiesForDomain", PropertyType::stringArray, false, "", 0, 0, 0},
    {PropertyModel::setSecureCookiesForDomain, "QVXSetSecureCookiesForDomain", "setSecureCookiesForDomain", PropertyType::stringArray, false, "", 0, 0, 0},
    {PropertyModel::crashReportingEnabled, "QVXCrashReportingEnabled", "crashReportingEnabled", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::sendCrashReports, "QVXSendCrashReports", "sendCrashReports", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::userOptIn, "QVXUserOptIn", "userOptIn", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::instrumentGpsLocation, "QVXInstrumentGPSLocation", "instrumentGpsLocation", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::instrumentLifecycleMonitoring, "QVXInstrumentLifecycleMonitoring", "instrumentLifecycleMonitoring", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::excludedLifecycleClasses, "QVXExcludedLifecycleClasses", "excludedLifecycleClasses", PropertyType::stringArray, false, "", 0, 0, 0},
    {PropertyModel::instrumentAutoUserAction, "QVXInstrumentAutoUserAction", "instrumentAutoUserAction", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::autoActionTimeoutMilliseconds, "QVXAutoActionTimeoutMilliseconds", "autoActionTimeoutMilliseconds", PropertyType::integer, false, "", 500, 100, 5000},
    {PropertyModel::autoActionMaxDurationMilliseconds, "QVXAutoActionMaxDurationMilliseconds", "autoActionMaxDurationMilliseconds", PropertyType::integer, false, "", 60000, 100, 540000},
    {PropertyModel::sendEmptyAutoAction, "QVXSendEmptyAutoAction", "sendEmptyAutoAction", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::excludedControls, "QVXExcludedControls", "excludedControls", PropertyType::stringArray, false, "", 0, 0, 0},
    {PropertyModel::excludedSRControls, "QVXExcludedSRControls", "excludedSRControls", PropertyType::stringArray, false, "", 0, 0, 0},
    {PropertyModel::excludedControlClasses, "QVXExcludedControlClasses", "excludedControlClasses", PropertyType::stringArray, false, "", 0, 0, 0},
    {PropertyModel::instrumentWebRequestTiming, "QVXInstrumentWebRequestTiming", "instrumentWebRequestTiming", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::filterURLProtocolDuplicates, "QVXFilterURLProtocolDuplicates", "filterURLProtocolDuplicates", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::instrumentWebViewTiming, "QVXInstrumentWebViewTiming", "instrumentWebViewTiming", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::webViewStandInDelegate, "QVXWebViewStandInDelegate", "webViewStandInDelegate", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::urlFilters, "QVXURLFilters", "urlFilters", PropertyType::stringArray, false, "", 0, 0, 0},
    {PropertyModel::webViewInstrumentInitWithCoder, "QVXWebViewInstrumentInitWithCoder", "webViewInstrumentInitWithCoder", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::detectRageTaps, "QVXDetectRageTaps", "detectRageTaps", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::uiActionNamePrivacy, "QVXUIActionNamePrivacy", "uiActionNamePrivacy", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::filterSwiftUIActionDuplicates, "QVXFilterSwiftUIActionDuplicates", "filterSwiftUIActionDuplicates", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::instrumentAsyncWebRequests, "QVXInstrumentAsyncWebRequests", "instrumentAsyncWebRequests", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::debugMasking, "QVXDebugMasking", "debugMasking", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::debugFrameHighlight, "QVXDebugFrameHighlight", "debugFrameHighlight", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::publicKeyPins, "QVXPublicKeyPins", "publicKeyPins", PropertyType::mixedArray, false, "", 0, 0, 0},
    {PropertyModel::writeLogsToFile, "QVXWriteLogsToFile", "writeLogsToFile", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::anrTimeout, "QVXANRTimeout", "anrTimeout", PropertyType::integer, false, "", 2, 1, 20},
    {PropertyModel::anrReportingEnabled, "QVXANRReportingEnabled", "anrReportingEnabled", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::startupWithStelkEnabled, "QVXStartupWithStelkEnabled", "startupWithStelkEnabled", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::appStartMaxFirstStageDuration, "QVXAppStartMaxFirstStageDuration", "appStartMaxFirstStageDuration", PropertyType::integer, false, "", 60, 10, 180},
    {PropertyModel::monitorCookie, "QVXMonitorCookie", "monitorCookie", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::flavor, "QVXFlavor", "flavor", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::applicationName, "QVXApplicationName", "applicationName", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::replayAgentClass, "QVXReplayAgentClass", "replayAgentClass", PropertyType::string, false, "QuorvaneSessionReplay.AgentManager", 0, 0, 0},
    {PropertyModel::replayAgentClassMethod, "QVXReplayAgentClassMethod", "replayAgentClassMethod", PropertyType::string, false, "startOnSuccess:onError:", 0, 0, 0},
    {PropertyModel::replayAgentNotificationClassMethod, "QVXReplayAgentNotificationClassMethod", "replayAgentNotificationClassMethod", PropertyType::string, false, "handleZazozaVozivNotificationWithType:data:", 0, 0, 0},
    {PropertyModel::sessionReplayVersion, "QVXSessionReplayVersion", "sessionReplayVersion", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::syncImageKBThreshold, "QVXSyncImageKBThreshold", "syncImageKBThreshold", PropertyType::integer, false, "", 100, 100, 10000},
    {PropertyModel::refreshStatusInterval, "QVXRefreshStatusInterval", "refreshStatusInterval", PropertyType::integer, false, "", 7200, 10, 86400},
    {PropertyModel::disableAutoInstrumentation, "QVXDisableAutoInstrumentation", "disableAutoInstrumentation", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::allowSubclassTagging, "QVX_AllowSubclassTagging", "allowSubclassTagging", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::subclassTagging, "QVXSubclassTagging", "subclassTagging", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::disableBackgroundModeSend, "QVXDisableBackgroundModeSend", "disableBackgroundModeSend", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::startAsync, "QVXStartAsync", "startAsync", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::writeDebugLog, "QVXWriteDebugLog", "writeDebugLog", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::logDumpPath, "QVXLogDumpPath", "logDumpPath", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::sessionSwitchTimeout, "QVXSessionSwitchTimeout", "sessionSwitchTimeout", PropertyType::integer, false, "", 0, 0, 1},
    {PropertyModel::sessionStoreVersion, "QVXSessionStoreVersion", "sessionStoreVersion", PropertyType::integer, false, "", 0, 0, 2},
    {PropertyModel::disableBeaconSanitizing, "QVXDisableBeaconSanitizing", "disableBeaconSanitizing", PropertyType::integer, false, "", 0, 0, 1},
    {PropertyModel::newVcImplementation, "QVXNewVCImplementation", "newVcImplementation", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::cacheCrashReport, "QVXCacheCrashReport", "cacheCrashReport", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::disableAppStateTracking, "QVXDisableAppStateTracking", "disableAppStateTracking", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::disableWebRequestsInstrumentationV2, "QVXDisableWebRequestsInstrumentationV2", "disableWebRequestsInstrumentationV2", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::userInteractionEnabled, "QVXUserInteractionEnabled", "userInteractionEnabled", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::swiftUIEnableSessionReplayInstrumentation, "QVXSwiftUIEnableSessionReplayInstrumentation", "swiftUIEnableSessionReplayInstrumentation", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::eventThrottlingLimit, "QVXEventThrottlingLimit", "eventThrottlingLimit", PropertyType::integer, false, "", 1000, 1000, 5000},
    {PropertyModel::viewContextMinDurationMilliseconds, "QVXViewContextMinDurationMilliseconds", "viewContextMinDurationMilliseconds", PropertyType::integer, false, "", 100, 0, std::numeric_limits<int64_t>::max()},
    {PropertyModel::enableOfflineRecovery, "QVXEnableOfflineRecovery", "enableOfflineRecovery", PropertyType::boolean, true, "", 0, 0, 0},
    {PropertyModel::useHitTestImplementation, "QVXUseHitTestImplementation", "useHitTestImplementation", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::isEnvironmentIdSupportEnabled, "QVXEnableEnvironmentIdSupport", "isEnvironmentIdSupportEnabled", PropertyType::boolean, false, "", 0, 0, 0},
    {PropertyModel::uiBackgroundModes, "UIBackgroundModes", "uiBackgroundModes", PropertyType::stringArray, false, "", 0, 0, 0},
    {PropertyModel::cfBundleName, "CFBundleName", "cfBundleName", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::cfBundleDisplayName, "CFBundleDisplayName", "cfBundleDisplayName", PropertyType::string, false, "", 0, 0, 0},
    {PropertyModel::osActivityMode, "OS_ACTIVITY_MODE", "osActivityMode", PropertyType::string, false, "", 0, 0, 0},
}};
// clang-format on

constexpr bool tableIsInOrder() {
  // Compares each row's key with its position. If the first two rows were swapped, row 0 would
  // hold applicationId, whose value is 1, and the result would be false.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (static_cast<std::size_t>(kKeys[i].key) != i) return false;
  }
  return true;
}
// Stops the build when a new enumerator and its row are put in different places. It also catches a
// missing row: the array would be padded with a zeroed entry whose key is 0, which doesn't match
// its index. Without this check, entry would silently return another key's data.
static_assert(tableIsInOrder(), "the key table follows the declaration order");

constexpr std::array<PropertyModel, kPropertyModelCount> makeAll() {
  std::array<PropertyModel, kPropertyModelCount> all{};
  // Taking the keys from the table means that a new row joins the list without a second edit.
  for (std::size_t i = 0; i < kKeys.size(); ++i) all[i] = kKeys[i].key;
  return all;
}
// Lives for the whole program, which is what lets allPropertyModels return a span over it instead
// of a copy.
constexpr std::array<PropertyModel, kPropertyModelCount> kAll = makeAll();

// The index is not checked, so the key must be a declared enumerator; a number cast to
// PropertyModel has to be validated before it gets here. The returned reference stays valid, as
// the table is static.
const KeyEntry& entry(PropertyModel key) {
  return kKeys[static_cast<std::size_t>(key)];
}

// Shared by the typed readers. The text is expected to end in a colon and a space, because the
// key's case name is appended directly.
void warn(LoggerProtocol* logger, std::string_view text, PropertyModel key) {
  // A logger is optional. Without one the mismatch stays silent, but the caller still returns its
  // neutral value.
  if (logger == nullptr) return;
  std::string message(text);
  message += caseName(key);
  // The file and line recorded are those of this helper, so the message text is what tells the
  // readers apart.
  logger->warning(LogCategory::configuration, __FILE__, __LINE__, message);
}

}  // namespace

// The names are not always the enumerator's spelling: boolean gives "bool". The results are
// literals, so the view stays valid.
std::string_view propertyTypeName(PropertyType type) {
  switch (type) {
    case PropertyType::boolean:
      return "bool";
    case PropertyType::string:
      return "string";
    case PropertyType::integer:
      return "integer";
    case PropertyType::stringArray:
      return "stringArray";
    case PropertyType::mixedArray:
      return "mixedArray";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so that
  // compilers can warn when a new type isn't handled.
  return "string";
}

// Keys come in declaration order, the same as the table's.
std::span<const PropertyModel> allPropertyModels() {
  return kAll;
}

// The inverse of propertyModelFromRawValue, provided that raw names stay unique. The view points
// to a literal, so callers may keep it.
std::string_view rawValue(PropertyModel key) {
  return entry(key).name;
}

// Needs the exact raw name: "QVXAutoStart" gives autoStart, while the case name "autoStart" or
// different capitals give nullopt. An unknown name is an ordinary result and isn't logged.
std::optional<PropertyModel> propertyModelFromRawValue(std::string_view name) {
  // Made once and never destroyed: the agent's queues read properties while the process exits.
  static const auto& byName = *[] {
    // Initialisation of a function-local static runs once even when several threads arrive
    // together, and the map is only read afterwards. Its keys are views of the table's literals,
    // so no text is copied.
    auto* map = new std::unordered_map<std::string_view, PropertyModel>();
    // emplace keeps the first entry for a name, so with a duplicated raw name the later key could
    // not be found.
    for (const KeyEntry& e : kKeys) map->emplace(e.name, e.key);
    return map;
  }();
  auto it = byName.find(name);
  if (it == byName.end()) return std::nullopt;
  return it->second;
}

// Can't be derived from the raw name: isEnvironmentIdSupportEnabled has the raw name
// QVXEnableEnvironmentIdSupport.
std::string_view caseName(PropertyModel key) {
  return entry(key).caseName;
}

PropertyType propertyType(PropertyModel key) {
  return entry(key).type;
}

// Wraps the default in a Value of the key's own type. The type comes from the table, not from the
// caller, so no mismatch can arise and no logger is needed.
platform::Value defaultValue(PropertyModel key) {
  const KeyEntry& e = entry(key);
  switch (e.type) {
    case PropertyType::boolean:
      return platform::Value(e.defaultBool);
    case PropertyType::string:
      // Built as std::string explicitly, because the table holds only a view.
      return platform::Value(std::string(e.defaultString));
    case PropertyType::integer:
      return platform::Value(e.defaultInt);
    // The table has no column for array defaults: both array types start empty.
    case PropertyType::stringArray:
    case PropertyType::mixedArray:
      return platform::Value(platform::ValueArray{});
  }
  return platform::Value();
}

// For logLevel, a string key, this logs the message ending in "logLevel" and returns false. For
// autoStart it returns the table's true.
bool getDefaultBoolValue(PropertyModel key, LoggerProtocol* logger) {
  if (propertyType(key) != PropertyType::boolean) {
    warn(logger, "Tried to access bool property default value for non-bool property: ", key);
    return false;
  }
  return entry(key).defaultBool;
}

std::string getDefaultStringValue(PropertyModel key, LoggerProtocol* logger) {
  if (propertyType(key) != PropertyType::string) {
    warn(logger, "Tried to access string property default value for non-string property: ", key);
    // The same empty text is the true default of many string keys, so the result alone doesn't
    // reveal a mismatch.
    return std::string();
  }
  return std::string(entry(key).defaultString);
}

int64_t getDefaultIntValue(PropertyModel key, LoggerProtocol* logger) {
  if (propertyType(key) != PropertyType::integer) {
    warn(logger, "Tried to access int property default value for non-int property: ", key);
    // Also a valid default, for example of sessionSwitchTimeout; only the log shows the
    // difference.
    return 0;
  }
  return entry(key).defaultInt;
}

std::vector<std::string> getDefaultArrayValue(PropertyModel key, LoggerProtocol* logger) {
  // Accepts stringArray alone. A mixedArray key such as publicKeyPins logs the warning too,
  // although its default is an empty array as well.
  if (propertyType(key) != PropertyType::stringArray) {
    warn(logger, "Tried to access array property default value for non-array property: ", key);
  }
  // Right for both paths, since no string array has a non-empty default.
  return {};
}

// Only hands out the limits; applying them to a configured value is up to the caller. For
// anrTimeout the result is 1 and 20, around a default of 2.
IntegerLimits valueRange(PropertyModel key, LoggerProtocol* logger) {
  if (propertyType(key) != PropertyType::integer) {
    warn(logger, "Tried to access int property value range value for non-int property: ", key);
    // Value-initialised limits, not a usable range for the key.
    return IntegerLimits{};
  }
  return IntegerLimits{entry(key).lower, entry(key).upper};
}

// Depends on declaration order: keys up to and including appStartMaxFirstStageDuration are public,
// apart from the two named exceptions. That key has index 42, so monitorCookie at 43 is not
// public. An enumerator inserted before the boundary becomes public without any change here, so an
// internal key belongs after it or in the exceptions.
bool isPublicProperty(PropertyModel key) {
  int index = static_cast<int>(key);
  return index <= static_cast<int>(PropertyModel::appStartMaxFirstStageDuration) &&
         key != PropertyModel::excludedSRControls && key != PropertyModel::startupWithStelkEnabled;
}

}  // namespace qvx
