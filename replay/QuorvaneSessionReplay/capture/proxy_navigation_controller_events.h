#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace qvx::replay {

// Told of navigation pushes and pops.
class NavigationControllerEventsListener {
 public:
  virtual ~NavigationControllerEventsListener() = default;
  virtual void push(const ViewControllerMetadataRef&, bool /*animated*/) {}
  virtual void popFrom(const ViewControllerMetadataRef&, const ViewControllerMetadataRef&,
                       bool /*animated*/) {}
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyNavigationControllerEvents : public qvx::ProxyEvents<NavigationControllerEventsListener>,
                                        public NavigationControllerEventsListener {
 public:
  void push(const ViewControllerMetadataRef& metadata, bool animated) override {
    for (const auto& listener : allListeners()) listener->push(metadata, animated);
  }
  void popFrom(const ViewControllerMetadataRef& from, const ViewControllerMetadataRef& to,
               bool animated) override {
    for (const auto& listener : allListeners()) listener->popFrom(from, to, animated);
  }
};

}  // namespace qvx::replay
