#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx::replay {

// Told of navigation pushes and pops. The messages come with the navigation hooks, which a later
// change adds.
class NavigationControllerEventsListener {
 public:
  virtual ~NavigationControllerEventsListener() = default;
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyNavigationControllerEvents : public qvx::ProxyEvents<NavigationControllerEventsListener>,
                                        public NavigationControllerEventsListener {};

}  // namespace qvx::replay
