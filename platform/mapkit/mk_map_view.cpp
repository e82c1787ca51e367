/*
 * Registers the map view class and its delegate protocol with the runtime, and plays out a region
 * change on request. The initialisers pass straight on to the superclass. The delegate stored
 * through the accessors is the one simulateRegionChange() messages.
 */
#include "platform/mapkit/mk_map_view.h"

#include "platform/runtime/protocol.h"

namespace platform {

QVX_DEFINE_CLASS(MKMapView, "MKMapView", UIView) {
  builder.image("/System/Library/Frameworks/MapKit.framework/MapKit");
  builder.load([](Class*) {
    // In the encodings the first number is the arguments' total size: "v28@0:8@16B24" has pointers
    // at 0, 8 and 16 and a bool at 24, taking 4 bytes.
    ProtocolBuilder("MKMapViewDelegate")
        .optional("mapView:regionWillChangeAnimated:", "v28@0:8@16B24")
        .optional("mapView:regionDidChangeAnimated:", "v28@0:8@16B24")
        .optional("mapViewDidChangeVisibleRegion:", "v24@0:8@16")
        .optional("mapViewWillStartLoadingMap:", "v24@0:8@16")
        .optional("mapViewDidFinishLoadingMap:", "v24@0:8@16")
        .optional("mapViewDidFinishRenderingMap:fullyRendered:", "v28@0:8@16B24")
        .optional("mapView:viewForAnnotation:", "@32@0:8@16@24")
        .optional("mapView:didSelectAnnotationView:", "v32@0:8@16@24")
        .registerProtocol();
  });
  builder.method("initWithFrame:", [](MKMapView& self, CGRect frame) {
    return superSend<Id>(self, QVX_SEL("initWithFrame:"), frame);
  });
  builder.method("initWithCoder:", [](MKMapView& self, const Id& coder) {
    return superSend<Id>(self, QVX_SEL("initWithCoder:"), coder);
  });
  builder.method("setDelegate:",
                 [](MKMapView& self, const Id& delegate) { self.delegate_ = delegate; });
  builder.method("delegate", [](MKMapView& self) { return self.storedDelegate(); });
}

void MKMapView::simulateRegionChange(bool animated) {
  // Holds the view through all three messages, even if a callback drops the last other reference.
  const Id map = self();
  const auto tell = [&map](Sel sel, auto... args) {
    // The delegate is fetched again for each message, so a change made by one callback applies to
    // the next. The protocol's methods are optional, hence the selector check.
    if (const Id target = std::static_pointer_cast<MKMapView>(map)->storedDelegate();
        target && target->respondsToSelector(sel)) {
      msgSend<void>(target, sel, map, args...);
    }
  };
  tell(QVX_SEL("mapView:regionWillChangeAnimated:"), animated);
  tell(QVX_SEL("mapViewDidChangeVisibleRegion:"));
  tell(QVX_SEL("mapView:regionDidChangeAnimated:"), animated);
}

}  // namespace platform
