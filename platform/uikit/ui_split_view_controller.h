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

  std::vector<std::shared_ptr<UIViewController>> viewControllers() const { return children_; }
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers);
  void showDetailViewController(const std::shared_ptr<UIViewController>& vc, const Id& sender) {
    send<void>(QVX_SEL("showDetailViewController:sender:"), vc, sender);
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
