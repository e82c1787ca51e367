#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/start_session_event_listener.h"
#include "replay/QuorvaneSessionReplay/core/Notifications/notification_listeners.h"

namespace qvx::replay {

class SRScreenshotMetricsAccumulator;

// Records the start of each replay session (key "StartSessionLogic"), a listener of the
// start-session and configuration fan-outs. A placeholder that the start-session capture fills in
// later.
class StartSessionLogic : public StartSessionEventListener,
                          public ConfigurationChangesListener,
                          public SessionCaptureLogic {
 public:
  // The emitter of the logic's two-text messages.
  using EmitFn = std::function<void(const std::string&, const std::string&)>;

  // The logic's default emitter. It sends nothing yet.
  static EmitFn defaultEmitFn() {
    return [](const std::string&, const std::string&) {};
  }

  StartSessionLogic(std::shared_ptr<EventTracker> eventTracker,
                    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                    std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator,
                    EmitFn emitFn, std::shared_ptr<std::mutex> crashRecoveryLock,
                    std::optional<std::string> pendingCrashRecoveryPayload)
      : SessionCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource)),
        metricsAccumulator_(std::move(metricsAccumulator)),
        emitFn_(std::move(emitFn)),
        crashRecoveryLock_(std::move(crashRecoveryLock)),
        pendingCrashRecoveryPayload_(std::move(pendingCrashRecoveryPayload)) {}

  const std::shared_ptr<SRScreenshotMetricsAccumulator>& metricsAccumulator() const {
    return metricsAccumulator_;
  }
  const EmitFn& emitFn() const { return emitFn_; }
  const std::shared_ptr<std::mutex>& crashRecoveryLock() const { return crashRecoveryLock_; }
  // Hold crashRecoveryLock().
  const std::optional<std::string>& pendingCrashRecoveryPayload() const {
    return pendingCrashRecoveryPayload_;
  }

  void sessionStarted() override {}
  void configurationDidChange(const ConfigurationNotificationData&) override {}

 private:
  std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator_;
  EmitFn emitFn_;
  std::shared_ptr<std::mutex> crashRecoveryLock_;
  std::optional<std::string> pendingCrashRecoveryPayload_;
};

}  // namespace qvx::replay
