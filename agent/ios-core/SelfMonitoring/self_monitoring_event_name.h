/*
 * Defines the numbered events with which the agent reports its own failures, and the lookups from
 * number to event and from event to reporting name. The numbers double as positions in the name
 * table, so the cases, their count and that table have to change together.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvx {

// The failures inside the agent that the core module reports to the server as self-monitoring
// events. The numeric value of each case is its ordinal; the reporting name is the text under
// which the classic core records it.
enum class SelfMonitoringEventName : int {
  // The numbers are contiguous from 0. A new case belongs at the end with the next number, since
  // inserting one earlier would renumber the cases after it and pair them with the wrong names
  // unless the table is changed in the same place.
  coreAgentUnableToBuildChecksum = 0,
  coreAgentUnableToEncodeSessionConfig = 1,
  coreAgentUnableToCreateEvent = 2,
  coreAgentSendBeaconManagerDealloc = 3,
  coreAgentDataSourceSaveError = 4,
  coreAgentDataSourceGetError = 5,
  // Numbered variants are events of their own with separate reporting names, so they must not be
  // merged.
  coreAgentDataSourceGetError2 = 6,
  coreAgentDataSourceRemoveError = 7,
  coreAgentDataSourceRemoveError2 = 8,
  coreAgentDataSourceRemoveError3 = 9,
  coreAgentDataSourceRemoveError4 = 10,
  coreAgentDataSourceRemoveError5 = 11,
  coreAgentDataSourceRemoveError6 = 12,
  coreAgentDataSourceIntegrityCheck = 13,
  coreAgentDataSourceIntegrityCheckInvalidDb = 14,
  coreAgentDataSourceIntegrityCheckMissingTable = 15,
  coreAgentDataSourceIntegrityCheckTableQuery = 16,
  coreAgentAdler32StringError = 17,
  coreAgentJsonConvFailed = 18,
  coreAgentSqlErrorCreateTable = 19,
  coreAgentErrorAppSupportPath = 20,
  coreAgentDebuggerSysctlFailed = 21,
  coreAgentCrashReporterStartFailed = 22,
  coreAgentCrashReporterParseFailed = 23,
  coreAgentCrashReporterConvertFailed = 24,
  coreAgentCrashReporterPurgeFailed = 25,
  coreAgentCrashReporterNoTimestamp = 26,
  coreAgentCrashReporterUnknownSignalName = 27,
  coreAgentCrashReporterAgentCrash = 28,
  coreAgentCrashReporterLiveReportDataLoadFailed = 29,
  coreAgentCrashReporterLiveReportParseFailed = 30,
  coreAgentCrashReporterLiveReportConvertFailed = 31,
  coreAgentError2ndGenHeader = 32,
  coreAgentErrorDuplicated2ndGenHeader = 33,
  coreAgentError2ndGenHeaderMissing = 34,
  coreAgentError2ndGenHeaderMissingRedirect = 35,
  coreAgentError2ndGenHeaderProviderNil = 36,
  coreAgentErrorRequestMissing = 37,
  coreAgentErrorRequestStartDateMissing = 38,
  coreAgentErrorRequestURLMissing = 39,
  coreAgentErrorTaggedRequestNotMonitored = 40,
  coreAgentBeaconResponseNotParsable = 41,
  coreAgentURLSessionDelegateSwizzlingError = 42,
  coreAgentANRDataCouldNotGetLiveReport = 43,
  coreAgentANREventCouldNotBeEnriched = 44,
  coreAgentANREventCouldNotBeFoundInDB = 45,
  coreAgentSRRemovedExpiredBeacon = 46,
  coreAgentLineMappingVersionNotAvailable = 47,
  // This case and the next three carry no coreAgent prefix, nor do their reporting names, so the
  // prefix cannot be used to recognise an event.
  eventThrottling = 48,
  eventThrottlingInvalidEventType = 49,
  eventThrottlingStelk = 50,
  crossPlatformStartEventEarly = 51,
  coreAgentUnableToPersistDataInDataStore = 52,
  coreAgentSwizzlingError1 = 53,
  coreAgentSwizzlingError2 = 54,
  coreAgentNonEnrichedEventsNotEmpty = 55,
  coreAgentFailedToCreatePayload = 56,
  coreAgentFailedToUpdateCrashEventEnrichment = 57,
  coreAgentNoCustomAttributesForCrashReport = 58,
  // Attached by StartupMeasurements to its warning when the process start time reads as 0.
  coreAgentProcessStartTimeNotAvailable = 59,
  coreAgentDataCollectionLevelCallbackSetupError = 60,
  coreAgentDataCollectionLevelUndefinedValueError = 61,
  coreAgentCrashReportingOptInCallbackSetupError = 62,
  databaseCleanupStelk = 63,
  // Reported as "SRScreenshotMetrics" with two capitals, so a reporting name cannot be derived by
  // raising just the first letter of the case.
  srScreenshotMetrics = 64,
  coreAgentEnvironmentIdMismatch = 65,
};

// The last ordinal plus one, 65 + 1 = 66. It sizes the name table and bounds both lookups, so a
// case added without raising it would be treated as unknown.
inline constexpr int kSelfMonitoringEventCount = 66;

// The event of an ordinal (0 to 65); nothing for any other number.
std::optional<SelfMonitoringEventName> selfMonitoringEventName(int rawValue);

// The name under which the event is reported.
std::string_view reportingName(SelfMonitoringEventName name);

}  // namespace qvx
