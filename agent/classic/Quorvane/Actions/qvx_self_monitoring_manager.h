#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_property_macros.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"

namespace platform {
class DispatchQueue;
}

namespace qvx {

class QVXAgentBehaviour;
class QVXMeasurement;
class QVXPrivacyManager;
class QVXSessionInfo;
class QVXSessionsCache;

// The throttle window of one event name.
struct EventThrottleInfo {
  explicit EventThrottleInfo(double startTime) : time(startTime) {}
  // Events of the name refused since the window began.
  int32_t skippedCount = 0;
  // When the window began: absolute time, seconds since 2001-01-01.
  double time;
};

// The classic core's sink for reports of the agent's own problems. An event is stored (as a
// self-monitoring measurement) only while the agent may report, at most 21 per session, and at
// most one per name in each throttle window; the first event after a window says how many were
// refused in it.
class QVXSelfMonitoringManager final : public QVXSelfMonitoringProtocol {
 public:
  QVXSelfMonitoringManager();
  explicit QVXSelfMonitoringManager(double timeout);

  int32_t monitoringEventWithName(const std::string& name,
                                  const std::optional<std::string>& payload) override;
  // The throttle decision for the name and, when it passes, the measurement.
  std::shared_ptr<QVXMeasurement> measurementWithName(
      const std::string& name, const std::shared_ptr<QVXSessionInfo>& session,
      const std::optional<std::string>& payload);
  int32_t monitoringException(const platform::NSException& exception,
                              const std::string& name) override;

  // The call stack as one line: frames joined by ";", runs of white space made single blanks.
  static std::string stackTextFrom(const std::vector<std::string>& symbols);
  static std::shared_ptr<QVXAgentBehaviour> agentBehaviour();

  double timeout() const { return timeout_; }
  std::shared_ptr<QVXDataPersistanceProtocol> dbManager() const;
  void setDbManager(std::shared_ptr<QVXDataPersistanceProtocol> dbManager) override;

  QVX_LOCKED_PROPERTY(std::shared_ptr<QVXPrivacyManager>, privacyManager, setPrivacyManager)
  QVX_LOCKED_PROPERTY(std::shared_ptr<QVXSessionsCache>, sessionsCache, setSessionsCache)

 private:
  double timeout_ = ClassicRoadLimits::selfMonitoringTimeoutSeconds;
  std::shared_ptr<platform::DispatchQueue> queue_;
  // Touched only on queue_.
  std::map<std::string, EventThrottleInfo> throttleInfo_;
  mutable std::mutex propertyLock_;
  std::shared_ptr<QVXDataPersistanceProtocol> dbManager_;
};

}  // namespace qvx
