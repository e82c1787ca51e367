#pragma once

#include <cstdint>
#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/record_enumerations.h"

namespace qvx::replay {

// Told when the app enters the background or becomes active.
class LifecycleEventsListener {
 public:
  virtual ~LifecycleEventsListener() = default;
  virtual void lifecycleEventWithAction(LifecycleAction) {}
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyLifecycleEvents : public qvx::ProxyEvents<LifecycleEventsListener>,
                             public LifecycleEventsListener {
 public:
  void lifecycleEventWithAction(LifecycleAction action) override {
    for (const auto& listener : allListeners()) listener->lifecycleEventWithAction(action);
  }
};

}  // namespace qvx::replay
