#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx::replay {

// Told when view controllers appear, disappear, present and dismiss. The messages come with the
// view-controller hooks, which a later change adds.
class ViewControllerEventsListener {
 public:
  virtual ~ViewControllerEventsListener() = default;
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyViewControllerEvents : public qvx::ProxyEvents<ViewControllerEventsListener>,
                                  public ViewControllerEventsListener {};

}  // namespace qvx::replay
