/*
 * Turns two enumerations of parser faults into ReplayError values. The type of the case picks the
 * makeReplayError overload, which joins the enumeration's name, the case's number and the text
 * from the matching description. Both enumerations count from 0, so a code identifies a fault only
 * together with the name beside it.
 */
#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/core/Utility/replay_error.h"

namespace qvx::replay {

// Structural faults of a session part. Thrown as ReplayError values of the enumeration
// "SessionNotificationParserError" (code: the case's position).
enum class SessionNotificationParserError : std::int64_t {
  // These numbers become the codes of the errors, so renumbering a case changes what a handler
  // that compares codes sees.
  invalidSessionData = 0,
  invalidSessionId = 1,
  invalidVisitorId = 2,
  invalidServerId = 3,
};

// Structural faults of a configuration part ("ConfigurationNotificationParserError").
enum class ConfigurationNotificationParserError : std::int64_t {
  invalidPrivacyOptions = 0,
  invalidConfig = 1,
  invalidAppConfig = 2,
  invalidReplayConfig = 3,
  invalidCaptureValue = 4,
};

inline const char* description(SessionNotificationParserError error) {
  switch (error) {
    case SessionNotificationParserError::invalidSessionData:
      return "Invalid session data received from MA";
    case SessionNotificationParserError::invalidSessionId:
      return "Invalid sessionId received from MA";
    case SessionNotificationParserError::invalidVisitorId:
      return "Invalid visitorId received from MA";
    case SessionNotificationParserError::invalidServerId:
      return "Invalid serverId received from MA";
  }
  // Reached only with a value outside the enumeration, such as one cast from an integer. The
  // switch has no default, so a compiler can warn about an unhandled case.
  return "";
}

inline const char* description(ConfigurationNotificationParserError error) {
  switch (error) {
    case ConfigurationNotificationParserError::invalidPrivacyOptions:
      return "Invalid privacy options received from MA";
    case ConfigurationNotificationParserError::invalidConfig:
      return "Invalid configuration received from MA";
    case ConfigurationNotificationParserError::invalidAppConfig:
      return "Invalid app config received from MA";
    case ConfigurationNotificationParserError::invalidReplayConfig:
      return "Invalid replay config received from MA";
    case ConfigurationNotificationParserError::invalidCaptureValue:
      return "Invalid capture value received from MA";
  }
  return "";
}

// For example, invalidServerId gives the name "SessionNotificationParserError", the code 3 and the
// text "Invalid serverId received from MA".
inline ReplayError makeReplayError(SessionNotificationParserError error) {
  return ReplayError("SessionNotificationParserError", static_cast<std::int64_t>(error),
                     description(error));
}

inline ReplayError makeReplayError(ConfigurationNotificationParserError error) {
  return ReplayError("ConfigurationNotificationParserError", static_cast<std::int64_t>(error),
                     description(error));
}

}  // namespace qvx::replay
