#include "platform/mapkit/mk_map_view.h"

namespace platform {

QVX_DEFINE_CLASS(MKMapView, "MKMapView", UIView) {
  builder.image("/System/Library/Frameworks/MapKit.framework/MapKit");
}

}  // namespace platform
