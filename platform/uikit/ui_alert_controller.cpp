#include "platform/uikit/ui_alert_controller.h"

#include "platform/uikit/ui_screen.h"

namespace platform {

QVX_DEFINE_CLASS(UIAlertController, "UIAlertController", UIViewController) {
  builder.image(kUIKitImagePath);
  builder.method("loadView", [](UIAlertController& self) {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    self.setView(UIView::make<UIView>(
        privateViewClass("_UIAlertControllerView"),
        CGRectMake(screen.size.width / 2 - 135, screen.size.height / 2 - 75, 270, 150)));
  });
}

std::shared_ptr<UIAlertController> UIAlertController::make(Class* cls) {
  return create<UIAlertController>(cls);
}

}  // namespace platform
