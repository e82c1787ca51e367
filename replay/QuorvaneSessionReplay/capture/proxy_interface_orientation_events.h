#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx::replay {

// Told when a view controller's size transition (a rotation) ends.
class InterfaceOrientationEventsListener {
 public:
  virtual ~InterfaceOrientationEventsListener() = default;
  virtual void viewDidTransition() {}
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyInterfaceOrientationEvents : public qvx::ProxyEvents<InterfaceOrientationEventsListener>,
                                        public InterfaceOrientationEventsListener {
 public:
  void viewDidTransition() override {
    for (const auto& listener : allListeners()) listener->viewDidTransition();
  }
};

}  // namespace qvx::replay
