#include "platform/uikit/ui_split_view_controller.h"

namespace platform {

QVX_DEFINE_CLASS(UISplitViewController, "UISplitViewController", UIViewController) {
  builder.image(kUIKitImagePath);
  builder.method(
      "showDetailViewController:sender:",
      [](UISplitViewController& self, const std::shared_ptr<UIViewController>& vc, const Id&) {
        if (!vc) return;
        self.adoptChild(vc);
        std::shared_ptr<UIViewController> from;
        if (self.children_.size() >= 2) {
          from = self.children_[1];
          self.children_[1] = vc;
        } else {
          self.children_.push_back(vc);
        }
        self.transition(from, vc, false);
      });
}

std::shared_ptr<UISplitViewController> UISplitViewController::make(Class* cls) {
  return create<UISplitViewController>(cls);
}

void UISplitViewController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers) {
  for (const auto& vc : controllers) adoptChild(vc);
  children_ = std::move(controllers);
}

}  // namespace platform
