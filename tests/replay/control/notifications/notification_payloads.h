#pragma once

// Payloads of the agent's notifications to the replay framework (the "data" part) as JSON text,
// shared by the parser tests and the fuzz seeds.

namespace qvx::replay::notification_payloads {

// A new-session payload in the form the agent's replay channel writes it: the session and the
// privacy options as numbers made from Booleans, the configuration as the server sent it.
constexpr const char* kNewSessionData = R"({
  "session": {"sessionId": 7, "sessionSequence": 3, "visitorId": 42, "serverId": 5,
              "visitStore": 2},
  "privacyOptions": {"crashReportingOptedIn": true, "crashReplayOptedIn": false,
                     "screenRecordOptedIn": true, "dataCollectionLevel": 2},
  "configuration": {
    "appConfig": {"capture": 1,
                  "replayConfig": {"capture": 1, "imageRetentionTimeInMinutes": 60,
                                   "crashesEnabled": 1, "trafficControlPercentage": 30,
                                   "isFMSRConfig": true, "protocolVersion": 2}},
    "zazozaVozivConfig": {"maxBeaconSizeKb": 200,
                          "replayConfig": {"selfmonitoring": 7, "colorMasking": false,
                                           "crossPlatformPreviewRecordingAlgorithm": "event"}},
    "dynamicConfig": {"status": "OK"}
  }
})";

// Three crashed visits, the second without its visitor.
constexpr const char* kCrashListData = R"({"crashes": [{"visitorId": 1, "sessionId": 2},
  {"sessionId": 3}, {"visitorId": 4, "sessionId": 5, "sessionSequence": 6,
                     "startTimestamp": 1714555812000}]})";

constexpr const char* kRageTapData = R"({"uiTouchTimestamps": [1714555812.25, 1714555812.5]})";

constexpr const char* kServerIdData = R"({"serverId": 9})";

}  // namespace qvx::replay::notification_payloads
