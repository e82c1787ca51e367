#pragma once

#include "agent/ios-core/Contracts/proxy_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/emergency_stop_listener.h"

namespace qvx::replay {

// The fan-out of emergency stops (key "ProxyEmergencyStop"): the beacon error handler's
// emergencyStopListener, passing each stop to every registered listener (the
// EmergencyStopHandler) in the order they were added. Listeners are held weakly; adding one twice
// keeps one entry.
class ProxyEmergencyStop : public qvx::ProxyEvents<EmergencyStopListener>,
                           public EmergencyStopListener {
 public:
  void triggerEmergencyStop() override {
    for (const auto& listener : allListeners()) listener->triggerEmergencyStop();
  }
};

}  // namespace qvx::replay
