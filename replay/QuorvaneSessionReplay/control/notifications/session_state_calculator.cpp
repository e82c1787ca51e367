/*
 * Maps one configuration snapshot to a replay state by an ordered chain of checks, where the first
 * match returns and the checks after the chain serve two different branches.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/session_state_calculator.h"

namespace qvx::replay {

SessionState SessionStateCalculator::calculate(
    const SessionStateConfiguration& configuration) const {
  const std::optional<bool> screenRecord = configuration.screenRecordOptIn();
  if (!screenRecord) {
    if (!configuration.trimCrashReplayOptIn()) return SessionState::recording;
  } else if (!*screenRecord) {
    return SessionState::recording;
  } else if (configuration.fullSessionConfigReceived()) {
    // Both a failed and a pending draw go on from here, so crash-only replay still needs crashes
    // enabled and the crash-report opt-in.
    if (configuration.diceResult() == DiceResult::passed) return SessionState::full;
    if (!configuration.crashEnabled()) return SessionState::recording;
    if (!configuration.rumCrashReportOptIn()) return SessionState::recording;
    return SessionState::fullCrash;
  }
  // Crash-trimmed replay: no screen-recording choice but the crash-replay opt-in, or screen
  // recording without a full-session configuration.
  if (!configuration.isCaptureOn()) return SessionState::recording;
  if (!configuration.rumCrashReportOptIn()) return SessionState::recording;
  return SessionState::trimCrash;
}

}  // namespace qvx::replay
