#pragma once

#include "agent/ios-core/Contracts/proxy_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/start_session_event_listener.h"

namespace qvx::replay {

// The fan-out of session starts and ends (key "ProxyStartSessionEvents"), the session handler's
// startSessionEventListener: passes sessionStarted() to every registered listener, and
// sessionWillEnd() to those that answer it, in the order they were added. Listeners are held
// weakly; adding one twice keeps one entry.
class ProxyStartSessionEvents : public qvx::ProxyEvents<StartSessionEventListener>,
                                public StartSessionEventListener {
 public:
  void sessionStarted() override {
    for (const auto& listener : allListeners()) listener->sessionStarted();
  }
  bool respondsToSessionWillEnd() const override { return true; }
  void sessionWillEnd() override {
    for (const auto& listener : allListeners()) {
      if (listener->respondsToSessionWillEnd()) listener->sessionWillEnd();
    }
  }
};

}  // namespace qvx::replay
