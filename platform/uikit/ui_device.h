#pragma once

#include <string>

#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

// The current device as UIKit shows it; the facts (and their setters) are those of the simulated
// device, Device::current().
class UIDevice : public NSObject {
  QVX_OBJECT(UIDevice)
 public:
  static std::shared_ptr<UIDevice> current();
  static std::shared_ptr<UIDevice> currentDevice() { return current(); }

  std::string systemName() const;
  std::string systemVersion() const;
  std::string model() const;
  bool isSimulator() const;

  void setSystemVersion(std::string version);
  void setSimulator(bool simulator);

 protected:
  UIDevice() = default;
};

}  // namespace platform
