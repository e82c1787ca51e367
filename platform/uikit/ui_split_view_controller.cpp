/*
 * Keeps the split view's children in one ordered list, where index 1 is the detail place.
 * setViewControllers adopts and stores a whole list, also for one read from a coder, while showing
 * a detail controller replaces or appends a single entry and runs a transition. Reads through
 * viewControllers go back to the runtime, so an override decides what callers see.
 */
#include "platform/uikit/ui_split_view_controller.h"

namespace platform {

QVX_DEFINE_CLASS(UISplitViewController, "UISplitViewController", UIViewController) {
  builder.image(kUIKitImagePath);
  builder.method("initWithCoder:", [](UISplitViewController& self, const Id& coder) -> Id {
    // The list is decoded before init, so a missing or unusable one gives null without init having
    // run.
    auto controllers = controllersFromCoder(coder, UISplitViewController::kCoderKey);
    if (!controllers) return nullptr;
    Id me = msgSend<Id>(&self, QVX_SEL("init"));
    self.setViewControllers(std::move(*controllers));
    return me;
  });
  builder.method("viewControllers", [](UISplitViewController& self) {
    return NSArray(self.children_.begin(), self.children_.end());
  });
  builder.method(
      "showDetailViewController:sender:",
      [](UISplitViewController& self, const std::shared_ptr<UIViewController>& vc, const Id&) {
        if (!vc) return;
        self.adoptChild(vc);
        std::shared_ptr<UIViewController> from;
        // With children A and B, showing C leaves A and C and moves from B; with A alone, C is
        // appended and from stays null.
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

std::shared_ptr<UISplitViewController> UISplitViewController::makeWithCoder(
    const std::shared_ptr<NSCoder>& coder, Class* cls) {
  auto obj = alloc<UISplitViewController>(cls);
  return std::dynamic_pointer_cast<UISplitViewController>(
      msgSend<Id>(obj, QVX_SEL("initWithCoder:"), coder));
}

std::vector<std::shared_ptr<UIViewController>> UISplitViewController::viewControllers() const {
  std::vector<std::shared_ptr<UIViewController>> controllers;
  for (const Id& object : send<NSArray>(QVX_SEL("viewControllers"))) {
    // An override may return other objects; the cast drops those and nulls.
    if (auto vc = std::dynamic_pointer_cast<UIViewController>(object)) controllers.push_back(vc);
  }
  return controllers;
}

void UISplitViewController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers) {
  for (const auto& vc : controllers) adoptChild(vc);
  children_ = std::move(controllers);
}

}  // namespace platform
