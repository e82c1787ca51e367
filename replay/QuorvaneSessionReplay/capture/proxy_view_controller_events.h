#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_controller_metadata.h"

namespace qvx::replay {

using ViewControllerMetadataRef = std::shared_ptr<const UIViewControllerMetadata>;

// Told when view controllers appear, disappear, present and dismiss.
class ViewControllerEventsListener {
 public:
  virtual ~ViewControllerEventsListener() = default;
  virtual void didAppear(const ViewControllerMetadataRef&) {}
  virtual void didDisappear(const ViewControllerMetadataRef&) {}
  virtual void present(const ViewControllerMetadataRef&, bool /*animated*/) {}
  virtual void dismissFrom(const ViewControllerMetadataRef&, const ViewControllerMetadataRef&,
                           bool /*animated*/) {}
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyViewControllerEvents : public qvx::ProxyEvents<ViewControllerEventsListener>,
                                  public ViewControllerEventsListener {
 public:
  void didAppear(const ViewControllerMetadataRef& metadata) override {
    for (const auto& listener : allListeners()) listener->didAppear(metadata);
  }
  void didDisappear(const ViewControllerMetadataRef& metadata) override {
    for (const auto& listener : allListeners()) listener->didDisappear(metadata);
  }
  void present(const ViewControllerMetadataRef& metadata, bool animated) override {
    for (const auto& listener : allListeners()) listener->present(metadata, animated);
  }
  void dismissFrom(const ViewControllerMetadataRef& from, const ViewControllerMetadataRef& to,
                   bool animated) override {
    for (const auto& listener : allListeners()) listener->dismissFrom(from, to, animated);
  }
};

}  // namespace qvx::replay
