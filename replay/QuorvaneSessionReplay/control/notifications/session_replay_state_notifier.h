#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qvx {
class SessionReplayStateChangeListener;
}

namespace qvx::replay {

// Tells the agent whether session replay is enabled, with the cross-platform preview algorithm.
class SessionReplayStateNotifier {
 public:
  virtual ~SessionReplayStateNotifier() = default;
  virtual void notifySessionReplayState(bool enabled,
                                        const std::optional<std::string>& algorithm) = 0;
};

// Passes each report on, unchanged, to the agent's replay-state fan-out.
class SessionReplayStateNotifierBridge final : public SessionReplayStateNotifier {
 public:
  explicit SessionReplayStateNotifierBridge(
      std::shared_ptr<SessionReplayStateChangeListener> coreListener);

  void notifySessionReplayState(bool enabled, const std::optional<std::string>& algorithm) override;

  const std::shared_ptr<SessionReplayStateChangeListener>& coreListener() const {
    return coreListener_;
  }

 private:
  std::shared_ptr<SessionReplayStateChangeListener> coreListener_;
};

}  // namespace qvx::replay
