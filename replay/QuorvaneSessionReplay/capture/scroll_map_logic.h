#pragma once

#include <memory>

#include "platform/runtime/ns_object.h"
#include "platform/uikit/cg_geometry.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace platform {
class UIView;
}

namespace qvx::replay {

// Records where a scroll view came to rest: one `scroll` event with the content offset (each
// coordinate truncated toward zero; NaN 0; saturated at the 64-bit range), captured as a partial
// screenshot of the scroll view. A scroll-view delegate target (it adopts UIScrollViewDelegate)
// that the view's ProxyDelegate tells of drag and deceleration ends; one per instrumented scroll
// view, kept by the view. Main thread.
class ScrollLogic : public platform::NSObject, public GatedCaptureLogic {
  QVX_OBJECT(ScrollLogic)
 public:
  static std::shared_ptr<ScrollLogic> make(
      std::shared_ptr<EventTracker> eventTracker,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate);

  // Session, gate `scroll`, "Tracking scroll event in <type>", the event, the partial capture.
  virtual void trackScroll(const std::shared_ptr<platform::UIView>& scrollView,
                           platform::CGPoint offset);

 protected:
  ScrollLogic() = default;
};

// Records that a map view's visible region changed: one `map` event, captured as a partial
// screenshot of the map. A map-view delegate target (it adopts MKMapViewDelegate) told of
// mapView:regionDidChangeAnimated: by the view's ProxyDelegate; one per instrumented map view,
// kept by the view. Main thread.
class MapLogic : public platform::NSObject, public GatedCaptureLogic {
  QVX_OBJECT(MapLogic)
 public:
  static std::shared_ptr<MapLogic> make(
      std::shared_ptr<EventTracker> eventTracker,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate);

  // Session, gate `mapRegionChange`, the event, the partial capture.
  virtual void trackRegionChange(const std::shared_ptr<platform::UIView>& mapView);

 protected:
  MapLogic() = default;
};

}  // namespace qvx::replay
