/*
 * Defines the alert controller's runtime class: its view is built in loadView, and its two
 * appearance methods pass straight on to the superclass.
 */
#include "platform/uikit/ui_alert_controller.h"

#include "platform/uikit/ui_screen.h"

namespace platform {

QVX_DEFINE_CLASS(UIAlertController, "UIAlertController", UIViewController) {
  builder.image(kUIKitImagePath);
  builder.method("loadView", [](UIAlertController& self) {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // Centres a 270 by 150 box, 135 and 75 being half its sides: on a 320 by 480 screen its origin
    // is (25, 165).
    self.setView(UIView::make<UIView>(
        privateViewClass("_UIAlertControllerView"),
        CGRectMake(screen.size.width / 2 - 135, screen.size.height / 2 - 75, 270, 150)));
  });
  // Its own appearance methods, which send to the inherited ones.
  builder.method("viewDidAppear:", [](UIAlertController& self, bool animated) {
    superSend<void>(self, QVX_SEL("viewDidAppear:"), animated);
  });
  builder.method("viewDidDisappear:", [](UIAlertController& self, bool animated) {
    superSend<void>(self, QVX_SEL("viewDidDisappear:"), animated);
  });
}

std::shared_ptr<UIAlertController> UIAlertController::make(Class* cls) {
  return create<UIAlertController>(cls);
}

}  // namespace platform
