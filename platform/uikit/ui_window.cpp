/*
 * Registers UIWindow's runtime methods and keeps the root controller's view and appearance
 * messages in step with the window's visibility. A window starts hidden, so a root set early is
 * only stored; showing the window inserts the root's view and then drives the two appear phases.
 * Replacing the root of a visible window swaps the views first, then sends the old root its
 * disappear phases and the new one its appear phases.
 */
#include "platform/uikit/ui_window.h"

#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_event.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/ui_touch.h"

namespace platform {

QVX_DEFINE_CLASS(UIWindow, "UIWindow", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("initWithFrame:", [](UIWindow& self, CGRect frame) {
    Id me = msgSendSuper<Id>(UIView::staticClass(), &self, QVX_SEL("initWithFrame:"), frame);
    self.screen_ = UIScreen::mainScreen();
    return me;
  });
  builder.method("makeKeyAndVisible", [](UIWindow& self) {
    // The window is shown first, so on a first showing the root gets its appear messages before
    // this window becomes key.
    self.setHidden(false);
    UIApplication::sharedApplication()->setKeyWindow(
        std::static_pointer_cast<UIWindow>(self.self()));
  });
  builder.method("sendEvent:", [](UIWindow& self, const std::shared_ptr<UIEvent>& event) {
    deliverTouches(self, event);
  });
  builder.method("nextResponder",
                 [](UIWindow&) -> Id { return UIApplication::sharedApplication(); });
}

std::shared_ptr<UIWindow> UIWindow::makeWithWindowScene(
    const std::shared_ptr<UIWindowScene>& scene) {
  auto window = make();
  if (scene) {
    window->windowScene_ = scene;
    scene->addWindow(window);
  }
  return window;
}

std::shared_ptr<UIWindow> UIWindow::make(Class* cls) {
  return UIView::make<UIWindow>(cls ? cls : staticClass(), UIScreen::mainScreen()->bounds());
}

void UIWindow::setRootViewController(const std::shared_ptr<UIViewController>& root) {
  // This local keeps the old root referenced after root_ is overwritten, so its view can be
  // removed and its disappear phases sent.
  auto old = root_;
  root_ = root;
  if (hidden_ || old == root) return;
  if (old) {
    if (auto view = old->viewIfLoaded(); view && view->superview().get() == this) {
      view->removeFromSuperview();
    }
  }
  showRootView();
  if (old) {
    old->driveAppearance(UIViewController::Phase::WillDisappear, false);
    old->driveAppearance(UIViewController::Phase::DidDisappear, false);
  }
  if (root) {
    root->driveAppearance(UIViewController::Phase::WillAppear, false);
    root->driveAppearance(UIViewController::Phase::DidAppear, false);
  }
}

void UIWindow::showRootView() {
  if (!root_) return;
  auto view = root_->view();
  // A view already in this window is left where it is, as when a hidden window is shown again.
  if (view->superview().get() != this) insertSubview(view, 0);
}

bool UIWindow::isKeyWindow() const {
  return UIApplication::sharedApplication()->keyWindow().get() == this;
}

void UIWindow::setHidden(bool hidden) {
  // An unchanged value stops here, so showing a visible window twice does not send its root a
  // second pair of appear messages.
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  auto app = UIApplication::sharedApplication();
  if (!hidden) app->addWindow(std::static_pointer_cast<UIWindow>(self()));
  if (!root_) return;
  if (!hidden) {
    showRootView();
    root_->driveAppearance(UIViewController::Phase::WillAppear, false);
    root_->driveAppearance(UIViewController::Phase::DidAppear, false);
  } else {
    root_->driveAppearance(UIViewController::Phase::WillDisappear, false);
    root_->driveAppearance(UIViewController::Phase::DidDisappear, false);
  }
}

}  // namespace platform
