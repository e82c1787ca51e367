/*
 * Hands new locations to the delegate by message sends, choosing the newer or the older callback
 * by what the delegate answers. The newest location is kept between deliveries, so the older
 * callback can name the one before it.
 */
#include "platform/corelocation/cl_location_manager.h"

namespace platform {
namespace {

// Whether the delegate answers the selector itself or through its forwarding target.
bool answers(const Id& delegate, Sel sel) {
  if (delegate->respondsToSelector(sel)) return true;
  Id target = msgSend<Id>(delegate, QVX_SEL("forwardingTargetForSelector:"), sel);
  return target && target != delegate && target->respondsToSelector(sel);
}

}  // namespace

QVX_DEFINE_CLASS(CLLocationManager, "CLLocationManager", NSObject) {
  builder.image("/System/Library/Frameworks/CoreLocation.framework/CoreLocation");
  builder.method("init", [](CLLocationManager& self) { return self.self(); });
  // Null once the delegate is gone, which deliverLocations takes as no delegate.
  builder.method("delegate", [](CLLocationManager& self) { return self.delegate_.lock(); });
  builder.method("setDelegate:",
                 [](CLLocationManager& self, const Id& delegate) { self.delegate_ = delegate; });
}

std::shared_ptr<CLLocationManager> CLLocationManager::make() {
  return create<CLLocationManager>();
}

void CLLocationManager::deliverLocations(
    const std::vector<std::shared_ptr<CLLocation>>& locations) {
  // Read before last_ moves on: after a delivery ending in A, {B} reports B from A, while {B, C}
  // reports C from B. This runs even without a delegate, so one set later gets the right earlier
  // location.
  Id previous = last_;
  if (!locations.empty()) last_ = locations.back();
  if (locations.size() > 1) previous = locations[locations.size() - 2];
  Id delegate = this->delegate();
  if (!delegate) return;
  const Sel current = QVX_SEL("locationManager:didUpdateLocations:");
  const Sel legacy = QVX_SEL("locationManager:didUpdateToLocation:fromLocation:");
  if (answers(delegate, current)) {
    NSArray list(locations.begin(), locations.end());
    msgSend<void>(delegate, current, self(), list);
  } else if (!locations.empty() && answers(delegate, legacy)) {
    msgSend<void>(delegate, legacy, self(), last_, previous);
  }
}

}  // namespace platform
