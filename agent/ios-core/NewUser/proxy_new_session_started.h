#pragma once

#include "agent/ios-core/Contracts/proxy_events.h"
#include "agent/ios-core/Contracts/new_session_started_listener.h"

namespace qvx {

// The fan-out of new sessions: tells each live listener, in the order of a snapshot of its set.
class ProxyNewSessionStarted : public ProxyEvents<NewSessionStartedListener>,
                               public NewSessionStartedListener {
 public:
  void newSessionStarted() override {
    for (const auto& listener : allListeners()) listener->newSessionStarted();
  }
};

}  // namespace qvx
