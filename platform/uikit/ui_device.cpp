/*
 * Presents the simulated device's facts as a UIKit object that keeps no copy of them. The three
 * string getters go through a runtime message whose registered body reads Device::current(), while
 * the simulator flag and both setters call Device directly.
 */
#include "platform/uikit/ui_device.h"

#include "platform/foundation/system/device.h"

namespace platform {

QVX_DEFINE_CLASS(UIDevice, "UIDevice", NSObject) {
  builder.image(kUIKitImagePath);
  builder.method("systemName", [](UIDevice&) { return Device::current().systemName(); });
  builder.method("systemVersion", [](UIDevice&) { return Device::current().systemVersion(); });
  builder.method("model", [](UIDevice&) { return Device::current().model(); });
}

// The static is built by the first call, even when threads race, and each call returns another
// owner of that one object.
std::shared_ptr<UIDevice> UIDevice::current() {
  // Never destroyed: any thread may still ask while the process exits.
  static const auto& device = *new const std::shared_ptr<UIDevice>(create<UIDevice>());
  return device;
}

std::string UIDevice::systemName() const {
  return send<std::string>(QVX_SEL("systemName"));
}
std::string UIDevice::systemVersion() const {
  return send<std::string>(QVX_SEL("systemVersion"));
}
std::string UIDevice::model() const {
  return send<std::string>(QVX_SEL("model"));
}
bool UIDevice::isSimulator() const {
  return Device::current().isSimulator();
}
void UIDevice::setSystemVersion(std::string version) {
  Device::current().setSystemVersion(std::move(version));
}
void UIDevice::setSimulator(bool simulator) {
  Device::current().setSimulator(simulator);
}

}  // namespace platform
