#pragma once

#include <mutex>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_tab_bar_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace qvx::replay {

// Gives the metadata of the view controller on screen.
class CurrentViewControllerDataSource {
 public:
  virtual ~CurrentViewControllerDataSource() = default;
  virtual ViewControllerMetadataRef currentVCMetadata() const = 0;
};

// A source that answers what it holds, none unless set: the display logic's source until the
// trackers factory gives it the real one.
struct NilCurrentViewControllerDataSource : CurrentViewControllerDataSource {
  ViewControllerMetadataRef metadata;
  ViewControllerMetadataRef currentVCMetadata() const override { return metadata; }
};

// Follows the view controllers that are presented, pushed, selected, or revealed by a dismiss or
// a pop, and answers the last of them (none at first; never reset). Appearing and disappearing
// change nothing. The one shared tracker (key "ViewControllerTracker"), a listener of the
// view-controller, navigation and tab-bar fan-outs.
class ViewControllerTracker : public CurrentViewControllerDataSource,
                              public ViewControllerEventsListener,
                              public NavigationControllerEventsListener,
                              public TabBarControllerEventsListener {
 public:
  ViewControllerMetadataRef currentVCMetadata() const override {
    std::lock_guard lock(lock_);
    return current_;
  }

  void present(const ViewControllerMetadataRef& metadata, bool) override { store(metadata); }
  void dismissFrom(const ViewControllerMetadataRef&, const ViewControllerMetadataRef& to,
                   bool) override {
    store(to);
  }
  void push(const ViewControllerMetadataRef& metadata, bool) override { store(metadata); }
  void popFrom(const ViewControllerMetadataRef&, const ViewControllerMetadataRef& to,
               bool) override {
    store(to);
  }
  void didSelect(const ViewControllerMetadataRef& metadata) override { store(metadata); }

 private:
  void store(ViewControllerMetadataRef metadata) {
    std::lock_guard lock(lock_);
    current_ = std::move(metadata);
  }

  mutable std::mutex lock_;
  ViewControllerMetadataRef current_;
};

}  // namespace qvx::replay
