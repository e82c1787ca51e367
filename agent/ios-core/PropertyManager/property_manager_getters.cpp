/*
 * Maps named getters onto typed reads of single PropertyModel keys, so that callers need neither
 * the key nor its type. Control goes straight from a getter to getBool, getString, getInt or an
 * array read; a few use optionalString, hasProperty or keptBool instead, and two return the
 * opposite of the stored switch. The read chosen has to agree with the type that the key table
 * gives the key. No getter here looks at a second key, so rules that join several settings belong
 * to the derived methods.
 */
#include "agent/ios-core/PropertyManager/property_manager.h"

// The per-key getters.

namespace qvx {

// clang-format off
bool PropertyManager::isHybridApplication() const { return getBool(PropertyModel::hybridApplication); }
// One of the switches whose table default is true, so an app has to turn it off explicitly.
bool PropertyManager::isAutoStart() const { return getBool(PropertyModel::autoStart); }
bool PropertyManager::shouldStartAsync() const { return getBool(PropertyModel::startAsync); }
// Reads its own key only. Sending is a separate switch, read by shouldSendCrashReports, and
// neither getter takes the other into account.
bool PropertyManager::isCrashReportingEnabled() const { return getBool(PropertyModel::crashReportingEnabled); }
bool PropertyManager::shouldSendCrashReports() const { return getBool(PropertyModel::sendCrashReports); }
// This and the other instrument getters do not consult disableAutoInstrumentation. A caller that
// wants the overall answer needs shouldInstrumentAnything or has to test
// shouldDisableAutoInstrumentation as well.
bool PropertyManager::shouldInstrumentLifecycleMonitoring() const { return getBool(PropertyModel::instrumentLifecycleMonitoring); }
bool PropertyManager::shouldInstrumentWebRequestTiming() const { return getBool(PropertyModel::instrumentWebRequestTiming); }
bool PropertyManager::shouldInstrumentWebViewTiming() const { return getBool(PropertyModel::instrumentWebViewTiming); }
bool PropertyManager::shouldUseWebViewStandInDelegate() const { return getBool(PropertyModel::webViewStandInDelegate); }
bool PropertyManager::shouldInstrumentGpsLocation() const { return getBool(PropertyModel::instrumentGpsLocation); }
bool PropertyManager::shouldInstrumentAutoUserAction() const { return getBool(PropertyModel::instrumentAutoUserAction); }
// Reads the key named QVXSubclassTagging, while the next getter reads QVX_AllowSubclassTagging,
// with an underscore. Either one can be set alone; fusedShouldAllowSubclassTagging gives true when
// at least one of them is true.
bool PropertyManager::shouldAllowSubclassTaggingOld() const { return getBool(PropertyModel::subclassTagging); }
bool PropertyManager::shouldAllowSubclassTagging() const { return getBool(PropertyModel::allowSubclassTagging); }
bool PropertyManager::shouldSendEmptyAutoAction() const { return getBool(PropertyModel::sendEmptyAutoAction); }
bool PropertyManager::shouldDisableBackgroundModeSend() const { return getBool(PropertyModel::disableBackgroundModeSend); }
// The table default is false, so accepting any certificate has to be configured explicitly.
bool PropertyManager::shouldAllowAnyCert() const { return getBool(PropertyModel::allowAnyCert); }
bool PropertyManager::shouldFilterUrlProtocolDuplicates() const { return getBool(PropertyModel::filterURLProtocolDuplicates); }
bool PropertyManager::shouldStartupLoadBalance() const { return getBool(PropertyModel::startupLoadBalancing); }
bool PropertyManager::shouldEnableUiActionNamePrivacy() const { return getBool(PropertyModel::uiActionNamePrivacy); }
bool PropertyManager::enableSwiftUISessionReplayInstrumentation() const { return getBool(PropertyModel::swiftUIEnableSessionReplayInstrumentation); }
bool PropertyManager::shouldDetectRageTaps() const { return getBool(PropertyModel::detectRageTaps); }
bool PropertyManager::shouldInstrumentWebViewInitWithCoder() const { return getBool(PropertyModel::webViewInstrumentInitWithCoder); }
bool PropertyManager::shouldDisableAutoInstrumentation() const { return getBool(PropertyModel::disableAutoInstrumentation); }
bool PropertyManager::isUserOptIn() const {
  // Goes through keptBool with the member keptUserOptIn_ instead of a plain getBool, unlike the
  // other switches here. Replacing it with getBool would bypass that member.
  return keptBool(PropertyModel::userOptIn, keptUserOptIn_);
}
bool PropertyManager::shouldFilterSwiftUIActionDuplicates() const { return getBool(PropertyModel::filterSwiftUIActionDuplicates); }
bool PropertyManager::shouldInstrumentAsyncWebRequests() const { return getBool(PropertyModel::instrumentAsyncWebRequests); }
bool PropertyManager::shouldWriteDebugLog() const { return getBool(PropertyModel::writeDebugLog); }
// This getter and the next two ask hasProperty rather than getBool, although the table types their
// keys as boolean. They therefore do not return the result of a boolean read, and swapping the
// call would change what they answer.
bool PropertyManager::shouldDebugMask() const { return hasProperty(PropertyModel::debugMasking); }
bool PropertyManager::shouldDebugFrameHighlight() const { return hasProperty(PropertyModel::debugFrameHighlight); }
bool PropertyManager::shouldUseNewVcImplementation() const { return hasProperty(PropertyModel::newVcImplementation); }
bool PropertyManager::shouldWriteLogsToFile() const { return getBool(PropertyModel::writeLogsToFile); }
bool PropertyManager::shouldCacheCrashReport() const { return getBool(PropertyModel::cacheCrashReport); }
bool PropertyManager::isANRReportingEnabled() const { return getBool(PropertyModel::anrReportingEnabled); }
// The stored key is a "disable" switch, so the result is inverted: its table default of false
// comes out here as true. Callers must not negate it again.
bool PropertyManager::isAppStateTrackingAndANRDetectionEnabled() const { return !getBool(PropertyModel::disableAppStateTracking); }
bool PropertyManager::startupWithStelkEnabled() const { return getBool(PropertyModel::startupWithStelkEnabled); }
// Inverted in the same way: setting the disable key to true makes this false.
bool PropertyManager::isWebRequestsInstrumentationV2Enabled() const { return !getBool(PropertyModel::disableWebRequestsInstrumentationV2); }
bool PropertyManager::enableOfflineRecovery() const { return getBool(PropertyModel::enableOfflineRecovery); }
bool PropertyManager::userInteractionEnabled() const { return getBool(PropertyModel::userInteractionEnabled); }
bool PropertyManager::useHitTestImplementation() const { return getBool(PropertyModel::useHitTestImplementation); }
// A switch of its own: it does not check whether environmentId has a value, and environmentId does
// not check this switch.
bool PropertyManager::isEnvironmentIdSupportEnabled() const { return getBool(PropertyModel::isEnvironmentIdSupportEnabled); }
std::string PropertyManager::logLevel() const { return getString(PropertyModel::logLevel); }
std::string PropertyManager::applicationId() const { return getString(PropertyModel::applicationId); }
// Gives this one key without any fallback. Use configuredApplicationName for the name that falls
// back to the bundle names and the application id.
std::string PropertyManager::applicationName() const { return getString(PropertyModel::applicationName); }
// The only getter here with an optional result, so a caller has to handle the absence of a value
// before using the text.
std::optional<std::string> PropertyManager::environmentId() const { return optionalString(PropertyModel::environmentId); }
std::string PropertyManager::agentCertificatePath() const { return getString(PropertyModel::agentCertificatePath); }
std::string PropertyManager::beaconUrl() const { return getString(PropertyModel::beaconUrl); }
// The text as configured, which may be empty or unknown; filteredFlavor turns it into one of the
// known short codes.
std::string PropertyManager::flavor() const { return getString(PropertyModel::flavor); }
std::string PropertyManager::monitorCookie() const { return getString(PropertyModel::monitorCookie); }
// This class name and the two method names below have non-empty table defaults, so they form a
// usable set when nothing is configured. Overriding one does not adjust the others.
std::string PropertyManager::replayAgentClass() const { return getString(PropertyModel::replayAgentClass); }
std::string PropertyManager::replayAgentClassMethod() const { return getString(PropertyModel::replayAgentClassMethod); }
std::string PropertyManager::replayAgentNotificationClassMethod() const { return getString(PropertyModel::replayAgentNotificationClassMethod); }
// Reads the agent's own configuration. getReplayAgentVersion looks up the same key name in a
// replay bundle's info dictionary instead, so the two can differ.
std::string PropertyManager::sessionReplayVersion() const { return getString(PropertyModel::sessionReplayVersion); }
std::string PropertyManager::cfBundleName() const { return getString(PropertyModel::cfBundleName); }
std::string PropertyManager::cfBundleDisplayName() const { return getString(PropertyModel::cfBundleDisplayName); }
std::string PropertyManager::logDumpPath() const { return getString(PropertyModel::logDumpPath); }
// Independent of isHybridApplication: the table default is "cookies" even though the hybrid switch
// defaults to false.
std::string PropertyManager::hybridApplicationMode() const { return getString(PropertyModel::hybridApplicationMode); }
// In milliseconds; the table gives a default of 500 and limits of 100 to 5000.
int64_t PropertyManager::autoActionTimeoutMilliseconds() const { return getInt(PropertyModel::autoActionTimeoutMilliseconds); }
// The default is 60000 within 100 to 540000. Nothing here compares it with the timeout above, so a
// caller can't assume that the maximum is the larger of the two.
int64_t PropertyManager::autoActionMaxDurationMilliseconds() const { return getInt(PropertyModel::autoActionMaxDurationMilliseconds); }
int64_t PropertyManager::refreshStatusInterval() const { return getInt(PropertyModel::refreshStatusInterval); }
int64_t PropertyManager::sessionSwitchTimeout() const { return getInt(PropertyModel::sessionSwitchTimeout); }
int64_t PropertyManager::sessionStoreVersion() const { return getInt(PropertyModel::sessionStoreVersion); }
// Typed as an integer with limits 0 and 1, not as a boolean, so it must be read with getInt.
int64_t PropertyManager::disableBeaconSanitizing() const { return getInt(PropertyModel::disableBeaconSanitizing); }
int64_t PropertyManager::anrTimoutInterval() const { return getInt(PropertyModel::anrTimeout); }
int64_t PropertyManager::eventThrottlingLimit() const { return getInt(PropertyModel::eventThrottlingLimit); }
int64_t PropertyManager::syncImageKBThreshold() const { return getInt(PropertyModel::syncImageKBThreshold); }
int64_t PropertyManager::appStartMaxFirstStageDuration() const { return getInt(PropertyModel::appStartMaxFirstStageDuration); }
std::vector<std::string> PropertyManager::excludedControls() const { return getStringArray(PropertyModel::excludedControls); }
std::vector<std::string> PropertyManager::excludedSRControls() const { return getStringArray(PropertyModel::excludedSRControls); }
std::vector<std::string> PropertyManager::excludedLifecycleClasses() const { return getStringArray(PropertyModel::excludedLifecycleClasses); }
// Reads the platform's UIBackgroundModes key, which carries no QVX prefix.
std::vector<std::string> PropertyManager::uiBackgroundModes() const { return getStringArray(PropertyModel::uiBackgroundModes); }
// The plain filter texts; urlFiltersDict wraps each of them in a dictionary.
std::vector<std::string> PropertyManager::urlFilters() const { return getStringArray(PropertyModel::urlFilters); }
std::vector<std::string> PropertyManager::setCookiesForDomain() const { return getStringArray(PropertyModel::setCookiesForDomain); }
std::vector<std::string> PropertyManager::setSecureCookiesForDomain() const { return getStringArray(PropertyModel::setSecureCookiesForDomain); }
std::vector<std::string> PropertyManager::excludedControlClasses() const { return getStringArray(PropertyModel::excludedControlClasses); }
// Uses the mixed read because the table types this key as mixedArray, so elements need not be text
// and callers have to check each one.
platform::ValueArray PropertyManager::publicKeyPins() const { return getMixedArray(PropertyModel::publicKeyPins); }
// clang-format on

int64_t PropertyManager::viewContextMinDurationMilliseconds() const {
  // The table allows 0 and sets the largest int64_t as the upper limit, so there is no practical
  // cap.
  return getInt(PropertyModel::viewContextMinDurationMilliseconds);
}

}  // namespace qvx
