#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/control/notifications/session_replay_state_notifier.h"
#include "replay/QuorvaneSessionReplay/control/notifications/session_state_calculator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/ma_notification_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_listeners.h"

namespace qvx::replay {

class CrashListener;
class RageTapListener;
class SRScreenshotMetricsAccumulator;

// Acts on the agent's parsed notifications, one at a time on the main thread: starts, continues
// or drops the replay session, passes configuration, server-id, crash and rage-tap news on,
// decides by the opt-ins and the sampling draw whether the session is recorded, tells the agent
// whether replay is enabled and composes the reply to the agent.
class MANotificationsObserver {
 public:
  MANotificationsObserver(
      std::shared_ptr<SessionChangesListener> sessionChangesListener,
      std::shared_ptr<ConfigurationChangesListener> configurationListener,
      std::shared_ptr<CrashListener> crashesListener,
      std::shared_ptr<ServerIdChangeListener> serverIdChangeListener,
      std::shared_ptr<RageTapListener> rageTapListener,
      std::shared_ptr<SessionStateCalculatorProtocol> sessionStateCalculator,
      std::shared_ptr<SessionReplayStateNotifier> sessionReplayStateNotifier,
      std::shared_ptr<SRScreenshotMetricsAccumulator> screenshotMetricsAccumulator);

  // Acts on one record and answers the reply: {"sr": code} for a new session and a status update
  // that carry their parts, empty otherwise (also when the kind's parts are missing).
  platform::ValueDict handle(const MANotificationData& data, MANotificationType type);

  // Starts the session when the opt-ins allow it, and reports the replay state.
  void handleNewSession(const SessionNotificationData& session,
                        const ConfigurationNotificationData& configuration);
  // Sets the session's state, or drops the session, by the sampling of `sessionState` (made from
  // `configuration`, the draw the reply uses as well), and reports the replay state.
  void handleSessionStatusUpdate(const std::optional<SessionNotificationData>& session,
                                 const ConfigurationNotificationData& configuration,
                                 const SessionStateConfiguration& sessionState);

  const std::shared_ptr<SessionChangesListener>& sessionChangesListener() const {
    return sessionChangesListener_;
  }
  const std::shared_ptr<ConfigurationChangesListener>& configurationListener() const {
    return configurationListener_;
  }
  const std::shared_ptr<CrashListener>& crashesListener() const { return crashesListener_; }
  const std::shared_ptr<ServerIdChangeListener>& serverIdChangeListener() const {
    return serverIdChangeListener_;
  }
  const std::shared_ptr<RageTapListener>& rageTapListener() const { return rageTapListener_; }
  const std::shared_ptr<SessionStateCalculatorProtocol>& sessionStateCalculator() const {
    return sessionStateCalculator_;
  }
  const std::shared_ptr<SessionReplayStateNotifier>& sessionReplayStateNotifier() const {
    return sessionReplayStateNotifier_;
  }
  const std::shared_ptr<SRScreenshotMetricsAccumulator>& screenshotMetricsAccumulator() const {
    return screenshotMetricsAccumulator_;
  }

  // The preview algorithm passed on: trimmed of white space and line breaks and lower-cased;
  // only "uichanges" and "event" pass, anything else is absent.
  static std::optional<std::string> normalizedRecordingAlgorithm(
      const std::optional<std::string>& algorithm);

 private:
  void discardSession();
  void notifyReplayState(bool enabled, const std::optional<std::string>& algorithm);

  std::shared_ptr<SessionChangesListener> sessionChangesListener_;
  std::shared_ptr<ConfigurationChangesListener> configurationListener_;
  std::shared_ptr<CrashListener> crashesListener_;
  std::shared_ptr<ServerIdChangeListener> serverIdChangeListener_;
  std::shared_ptr<RageTapListener> rageTapListener_;
  std::shared_ptr<SessionStateCalculatorProtocol> sessionStateCalculator_;
  std::shared_ptr<SessionReplayStateNotifier> sessionReplayStateNotifier_;
  std::shared_ptr<SRScreenshotMetricsAccumulator> screenshotMetricsAccumulator_;
};

}  // namespace qvx::replay
