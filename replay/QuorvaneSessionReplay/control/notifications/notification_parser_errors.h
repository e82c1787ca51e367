/*
 * Supplies the errors that the session and configuration parsers throw. Each struct joins a name
 * to numbered cases, and its error function builds a ReplayError from the name, the number and a
 * fixed text. It only returns the error; throwing is left to the parser. Handlers catch the common
 * ReplayError type whichever struct made it.
 */
#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The parsers' error enumerations, in the style of the connection's: cases by position, and the
// ReplayError of a case with its fixed description.

// Structural faults of a session part.
struct SessionNotificationParserError {
  static constexpr const char* kName = "SessionNotificationParserError";
  enum Case : std::int64_t {
    invalidSessionData = 0,
    invalidSessionId = 1,
    invalidVisitorId = 2,
    invalidServerId = 3,
  };
  static ReplayError error(Case which) {
    switch (which) {
      case invalidSessionData:
        return ReplayError(kName, which, "Invalid session data received from MA");
      case invalidSessionId:
        return ReplayError(kName, which, "Invalid sessionId received from MA");
      case invalidVisitorId:
        return ReplayError(kName, which, "Invalid visitorId received from MA");
      case invalidServerId:
        return ReplayError(kName, which, "Invalid serverId received from MA");
    }
    // Reached only by a value outside the listed cases, which the fixed 64-bit underlying type
    // lets a Case hold; the error then has an empty description.
    return ReplayError(kName, which, "");
  }
};

// Structural faults of a configuration part.
struct ConfigurationNotificationParserError {
  static constexpr const char* kName = "ConfigurationNotificationParserError";
  // Numbering starts at 0 again, so invalidPrivacyOptions and invalidSessionData share a number:
  // it identifies an error only together with kName.
  enum Case : std::int64_t {
    invalidPrivacyOptions = 0,
    invalidConfig = 1,
    invalidAppConfig = 2,
    invalidReplayConfig = 3,
    invalidCaptureValue = 4,
  };
  static ReplayError error(Case which) {
    switch (which) {
      case invalidPrivacyOptions:
        return ReplayError(kName, which, "Invalid privacy options received from MA");
      case invalidConfig:
        return ReplayError(kName, which, "Invalid configuration received from MA");
      case invalidAppConfig:
        return ReplayError(kName, which, "Invalid app config received from MA");
      case invalidReplayConfig:
        return ReplayError(kName, which, "Invalid replay config received from MA");
      case invalidCaptureValue:
        return ReplayError(kName, which, "Invalid capture value received from MA");
    }
    return ReplayError(kName, which, "");
  }
};

}  // namespace qvx::replay
