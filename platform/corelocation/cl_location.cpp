/*
 * Registers the location class with the runtime and builds its objects; reading a coordinate from
 * C++ goes through message dispatch, so it takes the same path as a message send.
 */
#include "platform/corelocation/cl_location.h"

namespace platform {

QVX_DEFINE_CLASS(CLLocation, "CLLocation", NSObject) {
  builder.image("/System/Library/Frameworks/CoreLocation.framework/CoreLocation");
  builder.method("coordinate", [](CLLocation& self) { return self.coordinate_; });
}

std::shared_ptr<CLLocation> CLLocation::make(double latitude, double longitude) {
  auto location = create<CLLocation>();
  location->coordinate_ = {latitude, longitude};
  return location;
}

CLLocationCoordinate2D CLLocation::coordinate() const {
  return send<CLLocationCoordinate2D>(QVX_SEL("coordinate"));
}

}  // namespace platform
