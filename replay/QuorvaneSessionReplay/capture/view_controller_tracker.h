#pragma once

#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_tab_bar_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace qvx::replay {

// Gives the metadata of the view controller on screen.
class CurrentViewControllerDataSource {
 public:
  virtual ~CurrentViewControllerDataSource() = default;
};

// Follows the view controllers that appear, are pushed, popped, presented and selected, and
// answers which one is current. The one shared tracker (key "ViewControllerTracker"), a listener of
// the view-controller, navigation and tab-bar fan-outs. A placeholder that the view-controller
// capture fills in later.
class ViewControllerTracker : public CurrentViewControllerDataSource,
                              public ViewControllerEventsListener,
                              public NavigationControllerEventsListener,
                              public TabBarControllerEventsListener {};

}  // namespace qvx::replay
