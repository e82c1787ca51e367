// Modal presentation of view controllers: the two runtime methods and the links they keep.
#include <functional>
#include <memory>

#include "platform/uikit/ui_split_view_controller.h"
#include "platform/uikit/ui_view_controller.h"

namespace platform {

namespace {

std::shared_ptr<UIViewController> outermostAncestor(UIViewController& vc) {
  auto top = std::static_pointer_cast<UIViewController>(vc.self());
  while (auto parent = top->parentViewController()) top = parent;
  return top;
}

void runOnce(const std::function<void()>& completion) {
  if (completion) completion();
}

}  // namespace

struct UIPresentation {
  static void present(UIViewController& self, const std::shared_ptr<UIViewController>& vc,
                      bool animated, const std::function<void()>& completion) {
    const auto presenter = outermostAncestor(self);
    // The platform refuses a second presentation from a controller that already presents one.
    if (!vc || presenter->presented_ || vc == presenter) return;
    presenter->presented_ = vc;
    vc->presenting_ = presenter;
    if (presenter->isAppearing()) {
      presenter->driveAppearance(UIViewController::Phase::WillDisappear, animated);
      vc->driveAppearance(UIViewController::Phase::WillAppear, animated);
      presenter->driveAppearance(UIViewController::Phase::DidDisappear, animated);
      vc->driveAppearance(UIViewController::Phase::DidAppear, animated);
    }
    runOnce(completion);
  }

  static void dismiss(UIViewController& self, bool animated,
                      const std::function<void()>& completion) {
    std::shared_ptr<UIViewController> presenter;
    if (auto presented = self.presentedViewController()) {
      presenter = presented->presenting_.lock();
    } else {
      presenter = self.presentingViewController();
    }
    if (presenter && presenter->presented_) {
      const auto presented = presenter->presented_;
      // Whatever the presented controller presents goes with it.
      for (auto p = presented; p->presented_;) {
        auto next = std::move(p->presented_);
        next->presenting_.reset();
        p = std::move(next);
      }
      const bool onScreen = presented->isAppearing();
      if (onScreen) {
        presented->driveAppearance(UIViewController::Phase::WillDisappear, animated);
        presenter->driveAppearance(UIViewController::Phase::WillAppear, animated);
        presented->driveAppearance(UIViewController::Phase::DidDisappear, animated);
        presenter->driveAppearance(UIViewController::Phase::DidAppear, animated);
      }
      presenter->presented_.reset();
      presented->presenting_.reset();
    }
    runOnce(completion);
  }
};

void addPresentationMethods(ClassBuilder<UIViewController>& builder) {
  builder.method("presentViewController:animated:completion:",
                 [](UIViewController& self, const std::shared_ptr<UIViewController>& vc,
                    bool animated, std::function<void()> completion) {
                   UIPresentation::present(self, vc, animated, completion);
                 });
  builder.method("dismissViewControllerAnimated:completion:",
                 [](UIViewController& self, bool animated, std::function<void()> completion) {
                   UIPresentation::dismiss(self, animated, completion);
                 });
}

std::shared_ptr<UIViewController> UIViewController::presentedViewController() const {
  for (auto p = std::static_pointer_cast<const UIViewController>(self()); p;
       p = p->parentViewController()) {
    if (p->presented_) return p->presented_;
  }
  return nullptr;
}

std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
  for (auto p = std::static_pointer_cast<const UIViewController>(self()); p;
       p = p->parentViewController()) {
    if (auto presenter = p->presenting_.lock()) return presenter;
  }
  return nullptr;
}

std::shared_ptr<UISplitViewController> UIViewController::splitViewController() const {
  for (auto p = parentViewController(); p; p = p->parentViewController()) {
    if (auto split = std::dynamic_pointer_cast<UISplitViewController>(p)) return split;
  }
  return nullptr;
}

}  // namespace platform
