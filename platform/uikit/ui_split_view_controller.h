#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/ui_view_controller.h"

namespace platform {

// A primary and a detail controller shown side by side. showDetailViewController:sender: and
// initWithCoder: are runtime methods.
class UISplitViewController : public UIViewController {
  QVX_OBJECT(UISplitViewController)
 public:
  static std::shared_ptr<UISplitViewController> make(Class* cls = nullptr);
  // alloc + initWithCoder: (runtime-dispatched): the children come from the coder's list under
  // kCoderKey. Null when the list is missing or holds anything but controllers.
  static constexpr const char* kCoderKey = "viewControllers";
  static std::shared_ptr<UISplitViewController> makeWithCoder(const std::shared_ptr<NSCoder>& coder,
                                                              Class* cls = nullptr);

  // The children (runtime method viewControllers, so a subclass may answer otherwise or not at
  // all).
  std::vector<std::shared_ptr<UIViewController>> viewControllers() const;
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers);
  void showDetailViewController(const std::shared_ptr<UIViewController>& vc, const Id& sender) {
    send<void>(QVX_SEL("showDetailViewController:sender:"), vc, sender);
  }

  std::vector<std::shared_ptr<UIViewController>> childViewControllers() const override {
    return children_;
  }
 protected:
  UISplitViewController() = default;
  std::vector<std::shared_ptr<UIViewController>> visibleChildren() const override {
    return children_;
  }

 private:
  std::vector<std::shared_ptr<UIViewController>> children_;
};

}  // namespace platform
