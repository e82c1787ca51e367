/*
 * Takes a parsed record with its kind and turns it into listener calls, a replay-state report and
 * the reply dictionary. The two session kinds go through a handler that decides whether replay is
 * enabled, informs the listeners and then the notifier; the other kinds hand their part to one
 * listener and reply with an empty dictionary. For a status update the sampling input is made
 * before the handler runs, because handler and reply share it. Collaborators are checked for null
 * before use, so an unwired one is passed over.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notifications_observer.h"

#include <mutex>
#include <utility>

#include "platform/foundation/values/text.h"
#include "platform/text/trimming.h"
#include "replay/QuorvaneSessionReplay/control/notifications/sr_param_calculator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/crash_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/rage_tap_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace observer_detail {

// Fixes category and level for the replay-state lines, so that their callers differ in the message
// alone.
void logReplayLine(const std::string& message) {
  SRLogger::log(LogCategory::sessionReplay, message, LogLevel::all);
}

}  // namespace observer_detail

// Shares ownership of its eight collaborators, and null is accepted for each: a null listener or
// notifier misses its news without a log line, and a null state calculator is replaced by a
// default one at the point of use.
MANotificationsObserver::MANotificationsObserver(
    std::shared_ptr<SessionChangesListener> sessionChangesListener,
    std::shared_ptr<ConfigurationChangesListener> configurationListener,
    std::shared_ptr<CrashListener> crashesListener,
    std::shared_ptr<ServerIdChangeListener> serverIdChangeListener,
    std::shared_ptr<RageTapListener> rageTapListener,
    std::shared_ptr<SessionStateCalculatorProtocol> sessionStateCalculator,
    std::shared_ptr<SessionReplayStateNotifier> sessionReplayStateNotifier,
    std::shared_ptr<SRScreenshotMetricsAccumulator> screenshotMetricsAccumulator)
    : sessionChangesListener_(std::move(sessionChangesListener)),
      configurationListener_(std::move(configurationListener)),
      crashesListener_(std::move(crashesListener)),
      serverIdChangeListener_(std::move(serverIdChangeListener)),
      rageTapListener_(std::move(rageTapListener)),
      sessionStateCalculator_(std::move(sessionStateCalculator)),
      sessionReplayStateNotifier_(std::move(sessionReplayStateNotifier)),
      screenshotMetricsAccumulator_(std::move(screenshotMetricsAccumulator)) {}

platform::ValueDict MANotificationsObserver::handle(const MANotificationData& data,
                                                    MANotificationType type) {
  switch (type) {
    case MANotificationType::newSession: {
      // Both parts are needed. The parser's empty record, given for an unknown name or an absent
      // payload, therefore ends here with no listener called and an empty reply.
      if (!data.sessionNotificationData || !data.configNotificationData) return {};
      handleNewSession(*data.sessionNotificationData, *data.configNotificationData);
      // This sampling input serves the reply only: handleNewSession has already decided by the
      // opt-ins and is not given it.
      const SessionStateConfiguration sessionState(*data.configNotificationData,
                                                   std::make_shared<DiceSimulator>());
      return SRParamCalculator().newSessionParameters(sessionState);
    }
    case MANotificationType::serverConfigurationChanged:
      if (data.configNotificationData && configurationListener_) {
        configurationListener_->configurationDidChange(*data.configNotificationData);
      }
      return {};
    case MANotificationType::serverIdForceChanged:
      if (data.serverIdNotificationData && serverIdChangeListener_) {
        serverIdChangeListener_->serverIdChanged(data.serverIdNotificationData->serverId);
      }
      return {};
    case MANotificationType::crashEvents:
      if (data.crashNotificationData && crashesListener_) {
        crashesListener_->crashesReceived(*data.crashNotificationData);
      }
      return {};
    case MANotificationType::sessionStatusUpdate: {
      // Only the configuration is required here. An absent session is passed on as it is, and the
      // handler answers it by discarding the session.
      if (!data.configNotificationData) return {};
      // One draw for the notification: the state recorded and the reply agree on it.
      const SessionStateConfiguration sessionState(*data.configNotificationData,
                                                   std::make_shared<DiceSimulator>());
      handleSessionStatusUpdate(data.sessionNotificationData, *data.configNotificationData,
                                sessionState);
      return SRParamCalculator().statusUpdateParameters(sessionState);
    }
    case MANotificationType::rageTap:
      if (data.rageTapNotificationData && rageTapListener_) {
        rageTapListener_->rageTapDetected(data.rageTapNotificationData->uiTouchTimestampsKey);
      }
      return {};
  }
  // Each case above returns, so only a type value outside the listed ones gets here.
  return {};
}

void MANotificationsObserver::handleNewSession(const SessionNotificationData& session,
                                               const ConfigurationNotificationData& configuration) {
  const auto algorithm =
      normalizedRecordingAlgorithm(configuration.crossPlatformPreviewRecordingAlgorithm);
  // An explicit screen-record choice wins, and the crash-replay opt-in counts only when that
  // choice is absent. With screenRecordOptIn absent and trimCrashReplayOptIn true the session is
  // allowed; with false and true it is refused. Comparing the optional with true is false when it
  // is empty, which leads on to the second test.
  const bool allowed = configuration.screenRecordOptIn == true ||
                       (!configuration.screenRecordOptIn && configuration.trimCrashReplayOptIn);
  if (allowed) {
    // The session listener hears of the session before the configuration listener gets its
    // settings; the status update keeps the same order.
    if (sessionChangesListener_) sessionChangesListener_->newSession(session);
    if (configurationListener_) configurationListener_->configurationDidChange(configuration);
    observer_detail::logReplayLine(
        "[SessionReplayStateNotifier] session_replay_enabled = true (new session)");
    notifyReplayState(true, algorithm);
  } else {
    observer_detail::logReplayLine("Couldn't start new session because optIns don't allow it");
    observer_detail::logReplayLine(
        "[SessionReplayStateNotifier] session_replay_enabled = false (new session)");
    notifyReplayState(false, algorithm);
  }
}

void MANotificationsObserver::handleSessionStatusUpdate(
    const std::optional<SessionNotificationData>& session,
    const ConfigurationNotificationData& configuration,
    const SessionStateConfiguration& sessionState) {
  const auto algorithm =
      normalizedRecordingAlgorithm(configuration.crossPlatformPreviewRecordingAlgorithm);
  // All three must hold: a session part that could be parsed, its active flag, and rumCapture. The
  // test for presence has to come first, since the next one dereferences the optional.
  if (session && session->isActive && configuration.rumCapture) {
    const SessionState state = sessionStateCalculator_
                                   ? sessionStateCalculator_->calculate(sessionState)
                                   : SessionStateCalculator().calculate(sessionState);
    if (state != SessionState::recording) {
      if (sessionChangesListener_) sessionChangesListener_->sessionStatusChanged(state);
      if (configurationListener_) configurationListener_->configurationDidChange(configuration);
      observer_detail::logReplayLine(
          "[SessionReplayStateNotifier] session_replay_enabled = true (session status changed)");
      notifyReplayState(true, algorithm);
      // An unrecognized algorithm is absent by now and makes no call, so it does not overwrite the
      // accumulator's value. The setter runs with the accumulator's own lock held, and the guard
      // releases it at the end of this block; the notifier above is called outside it.
      if (algorithm && screenshotMetricsAccumulator_) {
        std::lock_guard lock(screenshotMetricsAccumulator_->lock());
        screenshotMetricsAccumulator_->setRecordingAlgorithm(algorithm);
      }
      // Leaves before the shared ending. The two refusals below log their own reason and then both
      // run on into the discard and the disabled report.
      return;
    }
    SRLogger::log(LogCategory::configuration,
                  "Discarded session because state remains as recording.", LogLevel::severe);
  } else {
    SRLogger::log(LogCategory::configuration, "Received a discarded session from QV agent.",
                  LogLevel::severe);
  }
  discardSession();
  observer_detail::logReplayLine(
      "[SessionReplayStateNotifier] session_replay_enabled = false (session discarded)");
  notifyReplayState(false, algorithm);
}

// For example, " UIChanges" followed by a line break becomes "uichanges" and passes, while "video"
// or a text of white space alone gives an absent value. The comparison has to follow the trimming
// and lower-casing, as it is exact.
std::optional<std::string> MANotificationsObserver::normalizedRecordingAlgorithm(
    const std::optional<std::string>& algorithm) {
  if (!algorithm) return std::nullopt;
  std::string normalized =
      platform::lowercasedASCII(platform::trimmingWhitespaceAndNewlines(*algorithm));
  if (normalized == "uichanges" || normalized == "event") return normalized;
  return std::nullopt;
}

// Ends a refused status update. A refused new session does not come here: it reports the disabled
// state without calling the session listener.
void MANotificationsObserver::discardSession() {
  if (sessionChangesListener_) sessionChangesListener_->sessionDiscarded();
}

// Both session handlers call this once on every path. The algorithm goes along even when replay is
// disabled, and it may be absent.
void MANotificationsObserver::notifyReplayState(bool enabled,
                                                const std::optional<std::string>& algorithm) {
  if (sessionReplayStateNotifier_) {
    sessionReplayStateNotifier_->notifySessionReplayState(enabled, algorithm);
  }
}

}  // namespace qvx::replay
