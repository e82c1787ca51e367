#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/ui_scroll_views.h"
#include "platform/uikit/ui_view_controller.h"

namespace platform {

// Tabs of view controllers, one selected. Selecting goes through the runtime method
// setSelectedViewController: (setSelectedIndex: sends it), and moves the lifecycle from the old
// tab to the new one when the tab bar controller is on screen.
class UITabBarController : public UIViewController {
  QVX_OBJECT(UITabBarController)
 public:
  static std::shared_ptr<UITabBarController> make(Class* cls = nullptr);

  std::vector<std::shared_ptr<UIViewController>> viewControllers() const { return tabs_; }
  // Sets the tabs; the first becomes selected.
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers);

  std::size_t selectedIndex() const { return selected_; }
  void setSelectedIndex(std::size_t index);
  std::shared_ptr<UIViewController> selectedViewController() const;
  void setSelectedViewController(const std::shared_ptr<UIViewController>& vc) {
    send<void>(QVX_SEL("setSelectedViewController:"), vc);
  }
  // Its tab bar, made at init with the controller as its delegate (through setDelegate:); the
  // items are the tabs' items. Its own tabBar:didSelectItem: switches to the item's tab. It sits
  // at the bottom of the controller's view, in front of the selected tab's view.
  std::shared_ptr<UITabBar> tabBar() const { return tabBar_; }

  std::vector<std::shared_ptr<UIViewController>> childViewControllers() const override {
    return tabs_;
  }
 protected:
  UITabBarController() = default;
  std::vector<std::shared_ptr<UIViewController>> visibleChildren() const override;
  void placeChildView(const std::shared_ptr<UIViewController>& from,
                      const std::shared_ptr<UIViewController>& to) override {
    swapChildView(from, to);
  }

 private:
  std::vector<std::shared_ptr<UIViewController>> tabs_;
  std::shared_ptr<UITabBar> tabBar_;
  std::size_t selected_ = 0;
};

}  // namespace platform
