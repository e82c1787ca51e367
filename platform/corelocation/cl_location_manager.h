#pragma once

#include <memory>
#include <vector>

#include "platform/corelocation/cl_location.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

// A location manager (found by name as "CLLocationManager"). Its delegate is held weakly and set
// through the runtime-dispatched `setDelegate:`, so a hook on the setter sees every delegate.
class CLLocationManager : public NSObject {
  QVX_OBJECT(CLLocationManager)
 public:
  static std::shared_ptr<CLLocationManager> make();

  Id delegate() const { return send<Id>(QVX_SEL("delegate")); }
  void setDelegate(const Id& delegate) { send<void>(QVX_SEL("setDelegate:"), delegate); }

  // ---- driver ----
  // New locations arrive (oldest first): the delegate gets locationManager:didUpdateLocations:
  // when it responds to it (also through a forwarding target), else
  // locationManager:didUpdateToLocation:fromLocation: with the newest location and the one
  // before it (null for the first), when it responds to that (not for an empty list). Nothing
  // without a delegate.
  void deliverLocations(const std::vector<std::shared_ptr<CLLocation>>& locations);

 protected:
  CLLocationManager() = default;

 private:
  Weak<Object> delegate_;
  Id last_;
};

}  // namespace platform
