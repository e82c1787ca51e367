#pragma once

#include <optional>
#include <string>

#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx {

// Told whether the session-replay framework records, and with which preview recording algorithm
// of cross-platform apps.
class SessionReplayStateChangeListener {
 public:
  virtual ~SessionReplayStateChangeListener() = default;
  virtual void sessionReplayStateDidChange(
      bool isRecording, const std::optional<std::string>& cpPreviewAlgorithm) = 0;
};

// The fan-out through which the session-replay framework reports its recording state.
class ProxySessionReplayStateChange : public ProxyEvents<SessionReplayStateChangeListener>,
                                      public SessionReplayStateChangeListener {
 public:
  void sessionReplayStateDidChange(bool isRecording,
                                   const std::optional<std::string>& cpPreviewAlgorithm) override {
    for (const auto& listener : allListeners()) {
      listener->sessionReplayStateDidChange(isRecording, cpPreviewAlgorithm);
    }
  }
};

}  // namespace qvx
