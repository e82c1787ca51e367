#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace qvx::replay {

// Told when a tab is selected, with the selected controller.
class TabBarControllerEventsListener {
 public:
  virtual ~TabBarControllerEventsListener() = default;
  virtual void didSelect(const ViewControllerMetadataRef&) {}
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyTabBarControllerEvents : public qvx::ProxyEvents<TabBarControllerEventsListener>,
                                    public TabBarControllerEventsListener {
 public:
  void didSelect(const ViewControllerMetadataRef& metadata) override {
    for (const auto& listener : allListeners()) listener->didSelect(metadata);
  }
};

}  // namespace qvx::replay
