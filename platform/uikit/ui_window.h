#pragma once

#include <memory>

#include "platform/uikit/ui_event.h"
#include "platform/uikit/ui_screen.h"
#include "platform/uikit/ui_view.h"
#include "platform/uikit/ui_view_controller.h"

namespace platform {

class UIWindowScene;

// A window: a view on a screen with a root view controller. makeKeyAndVisible (a runtime method)
// makes it the application's key window and brings its root controller on screen.
class UIWindow : public UIView {
  QVX_OBJECT(UIWindow)
 public:
  // alloc + initWithFrame: with the main screen's bounds.
  static std::shared_ptr<UIWindow> make(Class* cls = nullptr);
  // initWithWindowScene:: a window with the main screen's bounds, added to the scene's windows.
  static std::shared_ptr<UIWindow> makeWithWindowScene(const std::shared_ptr<UIWindowScene>& scene);
  // The scene the window was made on (held weakly); null otherwise.
  std::shared_ptr<UIWindowScene> windowScene() const { return windowScene_.lock(); }

  std::shared_ptr<UIScreen> screen() const { return screen_; }
  void setScreen(std::shared_ptr<UIScreen> screen) { screen_ = std::move(screen); }
  std::shared_ptr<UIViewController> rootViewController() const { return root_; }
  // Replaces the root; the old one disappears and the new one appears when the window is visible.
  // The root's view goes into the window (behind the views already there) when the window is
  // visible, or when it becomes visible.
  void setRootViewController(const std::shared_ptr<UIViewController>& root);

  void makeKeyAndVisible() { send<void>(QVX_SEL("makeKeyAndVisible")); }
  bool isKeyWindow() const;
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);

  // Delivers an event to the window (runtime method sendEvent:).
  void sendEvent(const std::shared_ptr<UIEvent>& event) {
    send<void>(QVX_SEL("sendEvent:"), event);
  }

 protected:
  UIWindow() = default;

 private:
  void showRootView();
  std::shared_ptr<UIScreen> screen_;
  std::shared_ptr<UIViewController> root_;
  bool hidden_ = true;
  std::weak_ptr<UIWindowScene> windowScene_;
};

}  // namespace platform
