#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/ui_view_controller.h"

namespace platform {

class UINavigationController;

// The bar of a navigation controller; its top item is the top controller's navigation item.
class UINavigationBar : public UIView {
  QVX_OBJECT(UINavigationBar)
 public:
  std::shared_ptr<UINavigationItem> topItem() const;

 protected:
  UINavigationBar() = default;

 private:
  friend class UINavigationController;
  std::weak_ptr<UINavigationController> owner_;
};

// A stack of view controllers, the top one's view shown in the controller's view behind the bar. push/pop are runtime methods with the platform's results: the
// popped controller (null when the stack has fewer than two), or the popped controllers (empty
// when nothing was popped). Moves between controllers drive their lifecycle when the navigation
// controller is on screen.
class UINavigationController : public UIViewController {
  QVX_OBJECT(UINavigationController)
 public:
  // alloc + initWithRootViewController: (runtime-dispatched).
  static std::shared_ptr<UINavigationController> make(
      const std::shared_ptr<UIViewController>& root = nullptr, Class* cls = nullptr);
  // alloc + initWithCoder: (runtime-dispatched), as a storyboard loads it: the stack comes from the
  // coder's list under kCoderKey. Null when the list is missing or holds anything but controllers.
  static constexpr const char* kCoderKey = "viewControllers";
  static std::shared_ptr<UINavigationController> makeWithCoder(const std::shared_ptr<NSCoder>& coder,
                                                               Class* cls = nullptr);

  void pushViewController(const std::shared_ptr<UIViewController>& vc, bool animated) {
    send<void>(QVX_SEL("pushViewController:animated:"), vc, animated);
  }
  std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated) {
    return send<std::shared_ptr<UIViewController>>(QVX_SEL("popViewControllerAnimated:"), animated);
  }
  NSArray popToViewController(const std::shared_ptr<UIViewController>& vc, bool animated) {
    return send<NSArray>(QVX_SEL("popToViewController:animated:"), vc, animated);
  }
  NSArray popToRootViewControllerAnimated(bool animated) {
    return send<NSArray>(QVX_SEL("popToRootViewControllerAnimated:"), animated);
  }

  std::vector<std::shared_ptr<UIViewController>> viewControllers() const { return stack_; }
  // Replaces the stack without lifecycle calls for the controllers that stay.
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                          bool animated = false);
  std::shared_ptr<UIViewController> topViewController() const;
  std::shared_ptr<UIViewController> visibleViewController() const { return topViewController(); }
  // At the top of the controller's view, in front of the top controller's view; it holds a
  // "_UIBarBackground" and a "NavigationBarContentView".
  std::shared_ptr<UINavigationBar> navigationBar();
  std::vector<std::shared_ptr<UIViewController>> childViewControllers() const override {
    return stack_;
  }

 protected:
  UINavigationController() = default;
  std::vector<std::shared_ptr<UIViewController>> visibleChildren() const override;
  void placeChildView(const std::shared_ptr<UIViewController>& from,
                      const std::shared_ptr<UIViewController>& to) override {
    swapChildView(from, to);
  }

 private:
  NSArray popTo(std::size_t keep, bool animated);
  std::vector<std::shared_ptr<UIViewController>> stack_;
  std::shared_ptr<UINavigationBar> navigationBar_;
};

}  // namespace platform
