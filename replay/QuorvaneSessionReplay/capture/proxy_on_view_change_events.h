#pragma once

#include <cstdint>
#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"
#include "platform/uikit/cg_geometry.h"

namespace qvx::replay {

// Told of a view change the agent reports: its view type (0 is a list) and frame in window
// coordinates.
class OnViewChangeEventsListener {
 public:
  virtual ~OnViewChangeEventsListener() = default;
  virtual void viewDidChangeWithViewType(std::int32_t, const platform::CGRect&) {}
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyOnViewChangeEvents : public qvx::ProxyEvents<OnViewChangeEventsListener>,
                                public OnViewChangeEventsListener {
 public:
  void viewDidChangeWithViewType(std::int32_t viewType, const platform::CGRect& frame) override {
    for (const auto& listener : allListeners())
      listener->viewDidChangeWithViewType(viewType, frame);
  }
};

}  // namespace qvx::replay
