#pragma once

#include "platform/runtime/runtime.h"
#include "platform/uikit/cg_geometry.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

// The device's screen: bounds in points and the points-to-pixels scale, read from the simulated
// device (Device::current().screen()).
class UIScreen : public NSObject {
  QVX_OBJECT(UIScreen)
 public:
  static std::shared_ptr<UIScreen> mainScreen();

  CGRect bounds() const;
  double scale() const;

 protected:
  UIScreen() = default;
};

}  // namespace platform
