/*
 * Records the start of a session as a full-screen event and reports the screenshot metrics
 * gathered during it. A normal end emits the metrics at once. Metrics still present when the next
 * session starts are held back until a notification says the full session configuration has
 * arrived. The held payload is guarded by a lock.
 */
#include "replay/QuorvaneSessionReplay/capture/start_session_logic.h"

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/ma_notification_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {
constexpr const char* kScreenshotMetricsEvent = "SRScreenshotMetrics";
}  // namespace

StartSessionLogic::EmitFn StartSessionLogic::defaultEmitFn() {
  return [](const std::string& name, const std::string& payload) {
    agentPort()->reportSelfMonitoringEvent(name, payload);
  };
}

// Flavors other than the two tested, an empty one included, count as native.
std::string StartSessionLogic::platformText() {
  const std::string flavor = SessionReplayFlagsProvider{}.filteredFlavor();
  if (flavor == "fl") return "flutter";
  if (flavor == "rn") return "react_native";
  return "native";
}

void StartSessionLogic::sessionStarted() {
  if (metricsAccumulator_) {
    // The leftover must be taken before startSession() begins the new count. It is tagged with the
    // platform read now, and a start without leftovers keeps a payload that is already waiting.
    if (auto leftover = metricsAccumulator_->takePayload(platformText())) {
      std::lock_guard guard(*crashRecoveryLock_);
      pendingCrashRecoveryPayload_ = std::move(leftover);
    }
    metricsAccumulator_->startSession(platform::Date::now());
  }
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  // The metrics above have started even when this return skips the event.
  if (!session || !eventTracker()) return;
  SRLogger::log(LogCategory::tracking, "Tracking start session event", LogLevel::all);
  eventTracker()->trackFullscreen(
      std::make_shared<Event>(TrackingEventType::startSession), session,
      [] { SRLogger::log(LogCategory::tracking, "Tracked startSession Event", LogLevel::all); },
      nullptr);
}

void StartSessionLogic::sessionWillEnd() {
  if (!metricsAccumulator_) return;
  if (const auto payload = metricsAccumulator_->takePayload(platformText())) {
    if (emitFn_) emitFn_(kScreenshotMetricsEvent, *payload);
  }
}

void StartSessionLogic::configurationDidChange(const ConfigurationNotificationData& configuration) {
  if (!configuration.fullSessionConfigReceived) return;
  std::optional<std::string> taken;
  {
    std::lock_guard guard(*crashRecoveryLock_);
    taken = std::move(pendingCrashRecoveryPayload_);
    // A moved-from optional still holds a value, so without the reset a second notification would
    // emit the emptied string.
    pendingCrashRecoveryPayload_.reset();
  }
  // Emitted after the lock is released, so the emit function never runs while it is held.
  if (taken && emitFn_) emitFn_(kScreenshotMetricsEvent, *taken);
}

}  // namespace qvx::replay
