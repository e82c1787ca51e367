#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_listeners.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/start_session_event_listener.h"

namespace qvx::replay {

class SRScreenshotMetricsAccumulator;

// Records the start of each replay session (key "StartSessionLogic"), a listener of the
// start-session and configuration fan-outs, and hands each session's screenshot metrics to the
// agent's self-monitoring: at the session's end, or, for metrics an earlier launch left behind,
// once the full configuration has arrived.
class StartSessionLogic : public StartSessionEventListener,
                          public ConfigurationChangesListener,
                          public SessionCaptureLogic {
 public:
  // The emitter of the logic's two-text messages.
  using EmitFn = std::function<void(const std::string&, const std::string&)>;

  // The agent's self-monitoring manager, when it has one; the status is ignored and, without a
  // manager, the metrics are dropped.
  static EmitFn defaultEmitFn();

  // "fl" → "flutter", "rn" → "react_native", anything else → "native"; read at each call.
  static std::string platformText();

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

  void sessionStarted() override;
  bool respondsToSessionWillEnd() const override { return true; }
  void sessionWillEnd() override;
  void configurationDidChange(const ConfigurationNotificationData& configuration) override;

 private:
  std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator_;
  EmitFn emitFn_;
  std::shared_ptr<std::mutex> crashRecoveryLock_;
  std::optional<std::string> pendingCrashRecoveryPayload_;
};

}  // namespace qvx::replay
