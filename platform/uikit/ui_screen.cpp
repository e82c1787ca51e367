/*
 * Answers bounds and scale by asking the current device on each call, so the one shared screen
 * object holds no copy that could go stale.
 */
#include "platform/uikit/ui_screen.h"

#include "platform/foundation/system/device.h"
#include "platform/foundation/values/format.h"

namespace platform {

QVX_DEFINE_CLASS(UIScreen, "UIScreen", NSObject) {
  builder.image(kUIKitImagePath);
  // A 390 by 844 point screen at scale 3 ends in "bounds = {{0, 0}, {390, 844}}; scale = 3>".
  builder.method("description", [](UIScreen& self) {
    CGRect b = self.bounds();
    return format("<UIScreen: %p; bounds = {{%g, %g}, {%g, %g}}; scale = %g>", &self, b.origin.x,
                  b.origin.y, b.size.width, b.size.height, self.scale());
  });
}

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
  // Never destroyed: any thread may still ask while the process exits.
  static const auto& screen = *new const std::shared_ptr<UIScreen>(create<UIScreen>());
  return screen;
}

CGRect UIScreen::bounds() const {
  ScreenFacts facts = Device::current().screen();
  return CGRectMake(0, 0, facts.widthPoints, facts.heightPoints);
}

double UIScreen::scale() const {
  return Device::current().screen().scale;
}

}  // namespace platform
