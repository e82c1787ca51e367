/*
 * Reads the agent's nested dictionaries into typed session, configuration, crash, server-id and
 * rage-tap data. Each parser looks up an entry, converts it with the reader for the expected type,
 * and decides itself what an empty result means. The session and configuration parsers throw for
 * what they cannot do without, and the latter fills the rest with defaults. The crash parser skips
 * what it cannot read, while the server-id and rage-tap parsers log and return nothing. Results
 * depend on the payload alone, as no parser has members.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/notification_parsers.h"

#include <limits>
#include <string>

#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_value_reading.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace notification_parsers_detail {

constexpr std::int64_t kDefaultProtocolVersion = 1;

// The visit of a session or crash entry: the visitor id as the decimal text of its integer.
std::optional<VisitId> visitIdOf(const platform::ValueDict& entry) {
  const auto visitor = notificationInteger(notificationEntry(&entry, "visitorId"));
  const auto session = notificationInteger(notificationEntry(&entry, "sessionId"));
  // Visitor and session identify the visit, so without either there is none; a missing sequence is
  // tolerated. An entry with visitorId 42, sessionId 7 and no sessionSequence gives {"42", 7, -1}.
  if (!visitor || !session) return std::nullopt;
  const auto sequence = notificationInteger(notificationEntry(&entry, "sessionSequence"));
  return VisitId{std::to_string(*visitor), *session, sequence.value_or(-1)};
}

const char* text(bool flag) {
  return flag ? "true" : "false";
}

// Keeps three states apart in the log: "nil", "Optional(true)" and "Optional(false)". The
// argument's type picks the overload, so an optional flag comes here and a plain bool goes to the
// one above.
std::string text(std::optional<bool> flag) {
  if (!flag) return "nil";
  return std::string("Optional(") + text(*flag) + ")";
}

}  // namespace notification_parsers_detail

SessionNotificationData SessionNotificationParser::parse(NotificationPayload data) const {
  using SessionError = SessionNotificationParserError;
  const platform::ValueDict* session = notificationDictionary(notificationEntry(data, "session"));
  if (session == nullptr) {
    throw SessionError::error(SessionError::invalidSessionData);
  }
  // The order of the checks decides which error is reported: with visitorId and sessionId both
  // missing, invalidVisitorId is thrown and sessionId is never read.
  const auto visitor = notificationInteger(notificationEntry(session, "visitorId"));
  if (!visitor) throw SessionError::error(SessionError::invalidVisitorId);
  const auto sessionId = notificationInteger(notificationEntry(session, "sessionId"));
  if (!sessionId) throw SessionError::error(SessionError::invalidSessionId);
  const auto serverId = notificationInteger(notificationEntry(session, "serverId"));
  if (!serverId) throw SessionError::error(SessionError::invalidServerId);
  const auto sequence = notificationInteger(notificationEntry(session, "sessionSequence"));
  // Read beside "session", not inside it.
  const auto active = notificationInteger(notificationEntry(data, "sessionActive"));

  SessionNotificationData result;
  // The sequence is the one session entry that may be missing without an error; -1 then stands in
  // for it, as for crashed visits.
  result.visitId = VisitId{std::to_string(*visitor), *sessionId, sequence.value_or(-1)};
  result.serverId = *serverId;
  // Only the integer 1 means active. A missing flag compares unequal and gives false, as does 2,
  // and a status update with such a session is discarded.
  result.isActive = active == 1;
  return result;
}

ConfigurationNotificationData ConfigurationNotificationParser::parse(
    NotificationPayload data) const {
  using Error = ConfigurationNotificationParserError;
  using namespace notification_parsers_detail;

  // The required levels are checked from the outside in, before any result is filled, so the error
  // names the outermost one missing. A configuration without appConfig gives invalidAppConfig, and
  // replayConfig is not looked up.
  const platform::ValueDict* privacy =
      notificationDictionary(notificationEntry(data, "privacyOptions"));
  if (privacy == nullptr) throw Error::error(Error::invalidPrivacyOptions);
  const platform::ValueDict* configuration =
      notificationDictionary(notificationEntry(data, "configuration"));
  if (configuration == nullptr) throw Error::error(Error::invalidConfig);
  const platform::ValueDict* appConfig =
      notificationDictionary(notificationEntry(configuration, "appConfig"));
  if (appConfig == nullptr) throw Error::error(Error::invalidAppConfig);
  const platform::ValueDict* replayConfig =
      notificationDictionary(notificationEntry(appConfig, "replayConfig"));
  if (replayConfig == nullptr) throw Error::error(Error::invalidReplayConfig);
  // The replay switch has no default: missing or not a boolean, it rejects the whole part. The
  // "capture" entry of appConfig, read further down as rumCapture, is a different one and falls
  // back to false.
  const auto capture = notificationBoolean(notificationEntry(replayConfig, "capture"));
  if (!capture) throw Error::error(Error::invalidCaptureValue);

  ConfigurationNotificationData result;
  result.capture = *capture;

  // This branch is optional, so its absence throws nothing. Its "replayConfig" is a separate
  // dictionary from the one under appConfig, despite the same key; take care which of the two a
  // new entry is read from.
  const platform::ValueDict* agentConfig =
      notificationDictionary(notificationEntry(configuration, "zazozaVozivConfig"));
  const platform::ValueDict* agentReplayConfig =
      notificationDictionary(notificationEntry(agentConfig, "replayConfig"));

  // A size below 1 KB would split beacons into empty pieces, or never end: it counts as missing.
  const auto beaconSize = notificationInteger(notificationEntry(agentConfig, "maxBeaconSizeKb"));
  // 1 is the smallest size accepted; 0, a negative number or a missing entry logs the warning and
  // takes the limit's default. No upper bound is applied here.
  if (beaconSize && *beaconSize >= 1) {
    result.maxBeaconSizeKb = *beaconSize;
  } else {
    SRLogger::log(LogCategory::configuration,
                  "It was not possible to get max beacon size from configuration",
                  LogLevel::warning);
    result.maxBeaconSizeKb = ReplayLimits::kMaxBeaconSizeKb;
  }

  result.protocolVersion = notificationInteger(notificationEntry(replayConfig, "protocolVersion"))
                               .value_or(kDefaultProtocolVersion);
  result.longRetentionTime = Time::Minutes(
      notificationInteger(notificationEntry(replayConfig, "imageRetentionTimeInMinutes"))
          .value_or(ReplayLimits::kLongRetentionMinutes));

  result.rumCrashReportOptIn =
      notificationBoolean(notificationEntry(privacy, "crashReportingOptedIn")).value_or(false);
  result.trimCrashReplayOptIn =
      notificationBoolean(notificationEntry(privacy, "crashReplayOptedIn")).value_or(false);
  // Stays optional, unlike the two opt-ins above: handleNewSession treats an absent choice
  // differently from an explicit false, and a default here would erase that difference.
  result.screenRecordOptIn = notificationBoolean(notificationEntry(privacy, "screenRecordOptedIn"));

  result.rumCapture = notificationBoolean(notificationEntry(appConfig, "capture")).value_or(false);

  SRLogger::log(LogCategory::configuration,
                std::string("Configuration notification received with\nrumCrashReportOptIn = ") +
                    text(result.rumCrashReportOptIn) + ", rumCapture = " + text(result.rumCapture) +
                    ", trimCrashOptIn = " + text(result.trimCrashReplayOptIn) +
                    ", screenRecordOptIn = " + text(result.screenRecordOptIn),
                LogLevel::info);

  result.fullSessionConfigReceived =
      notificationBoolean(notificationEntry(replayConfig, "isFMSRConfig")).value_or(false);
  result.trafficControlPercentage =
      notificationInteger(notificationEntry(replayConfig, "trafficControlPercentage")).value_or(0);
  result.crashesEnabled =
      notificationBoolean(notificationEntry(replayConfig, "crashesEnabled")).value_or(false);

  // Without the agent's replay part (agentReplayConfig is then nullptr) every entry is missing.
  // A self-monitoring value outside 32 bits is of the wrong type.
  const auto selfMonitoring =
      notificationInteger(notificationEntry(agentReplayConfig, "selfmonitoring"));
  result.selfMonitoring = 0;
  // The range is tested in 64 bits before the cast, which could otherwise change the value.
  // 2147483647 is kept, while 2147483648 leaves the 0 set above.
  if (selfMonitoring && *selfMonitoring >= std::numeric_limits<std::int32_t>::min() &&
      *selfMonitoring <= std::numeric_limits<std::int32_t>::max()) {
    result.selfMonitoring = static_cast<std::int32_t>(*selfMonitoring);
  }
  // Defaults to true, where the other missing switches default to false: only an explicit false
  // turns color masking off.
  result.colorMaskingEnabled =
      notificationBoolean(notificationEntry(agentReplayConfig, "colorMasking")).value_or(true);
  // Stored as the agent sent it; MANotificationsObserver normalizes it and drops unknown names
  // when it handles a session notification.
  result.crossPlatformPreviewRecordingAlgorithm =
      notificationEntry(agentReplayConfig, "crossPlatformPreviewRecordingAlgorithm").asString();
  return result;
}

CrashNotificationData CrashNotificationParser::parse(NotificationPayload data) const {
  CrashNotificationData result;
  const platform::ValueArray* crashes =
      notificationArrayOfDictionaries(notificationEntry(data, "crashes"));
  if (crashes == nullptr) return result;
  for (const platform::Value& crash : *crashes) {
    // The unchecked dereference relies on notificationArrayOfDictionaries having accepted the
    // list, so that each element is a dictionary. Visits keep the order of the list, and
    // duplicates are not removed.
    if (auto visit = notification_parsers_detail::visitIdOf(*crash.dictPtr())) {
      result.crashedVisitIds.push_back(std::move(*visit));
    }
  }
  return result;
}

std::optional<ServerIdNotificationData> ServerIdNotificationParser::parse(
    NotificationPayload data) const {
  // The condition tests for presence, not for the value, so a server id of 0 is passed on as well.
  if (const auto serverId = notificationInteger(notificationEntry(data, "serverId"))) {
    return ServerIdNotificationData{*serverId};
  }
  SRLogger::log(LogCategory::configuration, "No valid serverId received from QV agent.",
                LogLevel::severe);
  // The record then has no server-id part, and the observer calls no listener for it.
  return std::nullopt;
}

std::optional<RageTapNotificationData> RageTapNotificationParser::parse(
    NotificationPayload data) const {
  // The list goes on whole or not at all, unlike the crash list, where single bad entries are
  // dropped.
  if (const platform::ValueArray* timestamps =
          notificationArrayOfNumbers(notificationEntry(data, "uiTouchTimestamps"))) {
    return RageTapNotificationData{*timestamps};
  }
  SRLogger::log(LogCategory::configuration, "No valid UITouch timestamps array", LogLevel::severe);
  return std::nullopt;
}

}  // namespace qvx::replay
