/*
 * Translates between event ordinals, enum cases and the texts they are reported under. Both
 * directions rest on the ordinals running from 0 without gaps, so one bounds check against the
 * event count is enough before a cast or a table lookup.
 */
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"

#include <array>

namespace qvx {

namespace {

// Indexed by ordinal, so the order must match the enum exactly: entry 48 is "EventThrottling"
// because eventThrottling is 48. The compiler rejects too many entries but fills missing ones with
// empty views, so a forgotten name goes unnoticed, and one left out in the middle shifts all names
// after it.
constexpr std::array<std::string_view, kSelfMonitoringEventCount> kReportingNames = {
    "CoreAgentUnableToBuildChecksum",
    "CoreAgentUnableToEncodeSessionConfig",
    "CoreAgentUnableToCreateEvent",
    "CoreAgentSendBeaconManagerDealloc",
    "CoreAgentDataSourceSaveError",
    "CoreAgentDataSourceGetError",
    "CoreAgentDataSourceGetError2",
    "CoreAgentDataSourceRemoveError",
    "CoreAgentDataSourceRemoveError2",
    "CoreAgentDataSourceRemoveError3",
    "CoreAgentDataSourceRemoveError4",
    "CoreAgentDataSourceRemoveError5",
    "CoreAgentDataSourceRemoveError6",
    "CoreAgentDataSourceIntegrityCheck",
    "CoreAgentDataSourceIntegrityCheckInvalidDb",
    "CoreAgentDataSourceIntegrityCheckMissingTable",
    "CoreAgentDataSourceIntegrityCheckTableQuery",
    "CoreAgentAdler32StringError",
    "CoreAgentJsonConvFailed",
    "CoreAgentSqlErrorCreateTable",
    "CoreAgentErrorAppSupportPath",
    "CoreAgentDebuggerSysctlFailed",
    "CoreAgentCrashReporterStartFailed",
    "CoreAgentCrashReporterParseFailed",
    "CoreAgentCrashReporterConvertFailed",
    "CoreAgentCrashReporterPurgeFailed",
    "CoreAgentCrashReporterNoTimestamp",
    "CoreAgentCrashReporterUnknownSignalName",
    "CoreAgentCrashReporterAgentCrash",
    "CoreAgentCrashReporterLiveReportDataLoadFailed",
    "CoreAgentCrashReporterLiveReportParseFailed",
    "CoreAgentCrashReporterLiveReportConvertFailed",
    "CoreAgentError2ndGenHeader",
    "CoreAgentErrorDuplicated2ndGenHeader",
    "CoreAgentError2ndGenHeaderMissing",
    "CoreAgentError2ndGenHeaderMissingRedirect",
    "CoreAgentError2ndGenHeaderProviderNil",
    "CoreAgentErrorRequestMissing",
    "CoreAgentErrorRequestStartDateMissing",
    "CoreAgentErrorRequestURLMissing",
    "CoreAgentErrorTaggedRequestNotMonitored",
    "CoreAgentBeaconResponseNotParsable",
    "CoreAgentURLSessionDelegateSwizzlingError",
    "CoreAgentANRDataCouldNotGetLiveReport",
    "CoreAgentANREventCouldNotBeEnriched",
    "CoreAgentANREventCouldNotBeFoundInDB",
    "CoreAgentSRRemovedExpiredBeacon",
    "CoreAgentLineMappingVersionNotAvailable",
    "EventThrottling",
    "EventThrottlingInvalidEventType",
    "EventThrottlingStelk",
    "CrossPlatformStartEventEarly",
    "CoreAgentUnableToPersistDataInDataStore",
    "CoreAgentSwizzlingError1",
    "CoreAgentSwizzlingError2",
    "CoreAgentNonEnrichedEventsNotEmpty",
    "CoreAgentFailedToCreatePayload",
    "CoreAgentFailedToUpdateCrashEventEnrichment",
    "CoreAgentNoCustomAttributesForCrashReport",
    "CoreAgentProcessStartTimeNotAvailable",
    "CoreAgentDataCollectionLevelCallbackSetupError",
    "CoreAgentDataCollectionLevelUndefinedValueError",
    "CoreAgentCrashReportingOptInCallbackSetupError",
    "DatabaseCleanupStelk",
    "SRScreenshotMetrics",
    "CoreAgentEnvironmentIdMismatch",
};

}  // namespace

// The check has to come before the cast, because an enum based on int takes on any int without
// complaint. 65 gives coreAgentEnvironmentIdMismatch; 66 and -1 give nothing.
std::optional<SelfMonitoringEventName> selfMonitoringEventName(int rawValue) {
  if (rawValue < 0 || rawValue >= kSelfMonitoringEventCount) return std::nullopt;
  return static_cast<SelfMonitoringEventName>(rawValue);
}

// The returned view points at a string literal, so it stays valid for the whole run and needs no
// copy.
std::string_view reportingName(SelfMonitoringEventName name) {
  const auto index = static_cast<int>(name);
  // A variable of the enum type can hold a number that is no case, for instance after a cast
  // elsewhere; it gets an empty name instead of a read outside the table.
  if (index < 0 || index >= kSelfMonitoringEventCount) return {};
  return kReportingNames[static_cast<std::size_t>(index)];
}

}  // namespace qvx
