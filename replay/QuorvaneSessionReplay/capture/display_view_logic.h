#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_tab_bar_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace qvx::replay {

class CurrentViewControllerDataSource;

// A navigation heard and not yet turned into an event: its kind, the controller it is about (for
// a pop or a dismiss, the one leaving) and, for a pop or a dismiss, the controller revealed.
struct NavigationEvent {
  enum class Kind { push, pop, present, dismiss, didSelect };
  Kind kind;
  ViewControllerMetadataRef metadata;  // `from` of a pop or a dismiss
  ViewControllerMetadataRef to;        // a pop's or a dismiss's revealed controller, else none
  bool animated = false;

  // The key of the pending entry: the identifier of `metadata`.
  std::int64_t key() const;
  // "pop(from: (identifier: 7, className: B), to: (identifier: 6, className: A), animated: true)",
  // "push(identifier: 7, className: B, animated: false)", "didSelect(identifier: 7, className: B)".
  std::string description() const;
};

// A controller appeared or disappeared.
struct ViewControllerEvent {
  enum class Kind { didAppear, didDisappear };
  Kind kind;
  ViewControllerMetadataRef metadata;

  // "didAppear(identifier: 7, className: B)".
  std::string description() const;
};

// Records a display event when a new screen has come up through navigation (key
// "DisplayViewLogic"), a listener of the view-controller, navigation and tab-bar fan-outs. Each
// navigation is kept as pending under its controller; the controller's appearance (push, present,
// tab selection) or disappearance (pop, dismiss) then captures the whole screen, at once, after
// ReplayLimits::kCompactDatePickerDelaySeconds for the compact date picker's controller, or after
// ReplayLimits::kStillPresentationDelaySeconds for a presentation without animation. Main thread.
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

  // The navigations waiting for their controller, by controller identifier.
  std::map<std::int64_t, NavigationEvent> pendingNavigations() const {
    std::lock_guard guard(lock_);
    return pendingNavigations_;
  }

  void push(const ViewControllerMetadataRef& metadata, bool animated) override;
  void present(const ViewControllerMetadataRef& metadata, bool animated) override;
  void didSelect(const ViewControllerMetadataRef& metadata) override;
  void popFrom(const ViewControllerMetadataRef& from, const ViewControllerMetadataRef& to,
               bool animated) override;
  void dismissFrom(const ViewControllerMetadataRef& from, const ViewControllerMetadataRef& to,
                   bool animated) override;
  void didAppear(const ViewControllerMetadataRef& metadata) override;
  void didDisappear(const ViewControllerMetadataRef& metadata) override;

  // Decides on an appearance or disappearance: captures when it completes the pending navigation
  // of its controller, logs "Ignore event …" and keeps the entry when it does not.
  void viewControllerEventReceived(const ViewControllerEvent& event);
  // Captures the screen for the controller `metadata` whose event decided.
  void trackDisplayView(const UIViewControllerMetadata& metadata);

 private:
  void remember(NavigationEvent navigation);

  mutable std::mutex lock_;
  std::shared_ptr<CurrentViewControllerDataSource> currentVCDataSource_;
  std::map<std::int64_t, NavigationEvent> pendingNavigations_;
};

}  // namespace qvx::replay
