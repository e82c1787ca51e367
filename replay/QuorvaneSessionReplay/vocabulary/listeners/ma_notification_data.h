#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/time.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"

namespace qvx::replay {

// The six notifications of the agent, by their exact names.
enum class MANotificationType : std::uint8_t {
  newSession,
  serverConfigurationChanged,
  serverIdForceChanged,
  crashEvents,
  sessionStatusUpdate,
  rageTap,
};

// The notification's name as the agent sends it.
constexpr std::string_view rawValue(MANotificationType type) {
  switch (type) {
    case MANotificationType::newSession: return "QVXNewSessionNotification";
    case MANotificationType::serverConfigurationChanged:
      return "QVXServerConfigurationChangedNotification";
    case MANotificationType::serverIdForceChanged: return "QVXServerIdForceChangedNotification";
    case MANotificationType::crashEvents: return "QVXCrashEventsNotification";
    case MANotificationType::sessionStatusUpdate: return "QVXSessionStatusUpdateNotification";
    case MANotificationType::rageTap: return "QVXRageTapNotification";
  }
  return {};
}

// The kind named exactly (case-sensitive) by `name`; nothing for any other text.
constexpr std::optional<MANotificationType> notificationType(std::string_view name) {
  for (const MANotificationType type :
       {MANotificationType::newSession, MANotificationType::serverConfigurationChanged,
        MANotificationType::serverIdForceChanged, MANotificationType::crashEvents,
        MANotificationType::sessionStatusUpdate, MANotificationType::rageTap}) {
    if (rawValue(type) == name) return type;
  }
  return std::nullopt;
}

// The typed records a notification is parsed into. Each is built complete by its parser and never
// changed afterwards.
struct SessionNotificationData {
  VisitId visitId;
  std::int64_t serverId = 0;
  bool isActive = false;
};

struct ConfigurationNotificationData {
  bool rumCrashReportOptIn = false;
  bool trimCrashReplayOptIn = false;
  std::optional<bool> screenRecordOptIn;
  bool capture = false;
  bool rumCapture = false;
  Time longRetentionTime = Time::Minutes(0);
  std::int64_t maxBeaconSizeKb = 0;
  std::int64_t protocolVersion = 0;
  std::int32_t selfMonitoring = 0;
  std::int64_t trafficControlPercentage = 0;
  bool crashesEnabled = false;
  bool fullSessionConfigReceived = false;
  bool colorMaskingEnabled = false;
  std::optional<std::string> crossPlatformPreviewRecordingAlgorithm;
};

struct CrashNotificationData {
  std::vector<VisitId> crashedVisitIds;
};

struct ServerIdNotificationData {
  std::int64_t serverId = 0;
};

struct RageTapNotificationData {
  // The touch timestamps exactly as the agent sent them.
  platform::ValueArray uiTouchTimestampsKey;
};

struct MANotificationData {
  std::optional<SessionNotificationData> sessionNotificationData;
  std::optional<ConfigurationNotificationData> configNotificationData;
  std::optional<CrashNotificationData> crashNotificationData;
  std::optional<ServerIdNotificationData> serverIdNotificationData;
  std::optional<RageTapNotificationData> rageTapNotificationData;
};

}  // namespace qvx::replay
