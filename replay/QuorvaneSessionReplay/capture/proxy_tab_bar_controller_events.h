#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx::replay {

// Told when a tab is selected. The message comes with the tab-bar hook, which a later change adds.
class TabBarControllerEventsListener {
 public:
  virtual ~TabBarControllerEventsListener() = default;
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyTabBarControllerEvents : public qvx::ProxyEvents<TabBarControllerEventsListener>,
                                    public TabBarControllerEventsListener {};

}  // namespace qvx::replay
