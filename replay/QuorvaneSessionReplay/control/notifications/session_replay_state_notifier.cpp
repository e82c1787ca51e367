/*
 * Hands replay-state reports from the replay module to a listener that the agent supplies.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/session_replay_state_notifier.h"

#include <utility>

#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"

namespace qvx::replay {

SessionReplayStateNotifierBridge::SessionReplayStateNotifierBridge(
    std::shared_ptr<SessionReplayStateChangeListener> coreListener)
    : coreListener_(std::move(coreListener)) {}

void SessionReplayStateNotifierBridge::notifySessionReplayState(
    bool enabled, const std::optional<std::string>& algorithm) {
  // Without a listener the report is dropped; nothing is kept for one that arrives later.
  if (coreListener_) coreListener_->sessionReplayStateDidChange(enabled, algorithm);
}

}  // namespace qvx::replay
