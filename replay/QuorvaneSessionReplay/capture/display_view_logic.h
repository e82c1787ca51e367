#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_tab_bar_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace qvx::replay {

class CurrentViewControllerDataSource;

// Records a display event when a view controller comes on screen (key "DisplayViewLogic"), a
// listener of the view-controller, navigation and tab-bar fan-outs. A placeholder that the
// view-controller capture fills in later.
class DisplayViewLogic : public ViewControllerEventsListener,
                         public NavigationControllerEventsListener,
                         public TabBarControllerEventsListener,
                         public GatedCaptureLogic {
 public:
  DisplayViewLogic(std::shared_ptr<EventTracker> eventTracker,
                   std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                   std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)) {}

  // Where the current view controller is read; assigned by the trackers factory after creation.
  std::shared_ptr<CurrentViewControllerDataSource> currentVCDataSource() const {
    std::lock_guard guard(lock_);
    return currentVCDataSource_;
  }
  void setCurrentVCDataSource(std::shared_ptr<CurrentViewControllerDataSource> source) {
    std::lock_guard guard(lock_);
    currentVCDataSource_ = std::move(source);
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<CurrentViewControllerDataSource> currentVCDataSource_;
};

}  // namespace qvx::replay
