/*
 * Keeps a stack of view controllers whose last element is the visible one, with the navigation bar
 * in front of it. Each stack change follows the same order: note the old top, alter stack_, then
 * call transition with the old and new tops. The three pop methods share popTo, and both
 * initialisers fill the stack through setViewControllers.
 */
#include "platform/uikit/ui_navigation_controller.h"

#include <optional>
#include <vector>

#include "platform/uikit/ui_screen.h"

namespace platform {

// The list is taken whole or not at all: a null coder, a missing list or a single object that is
// not a view controller gives none, while an empty list is a valid result.
std::optional<std::vector<std::shared_ptr<UIViewController>>> controllersFromCoder(
    const Id& coder, const char* key) {
  const auto* reader = dynamic_cast<const NSCoder*>(coder.get());
  if (!reader) return std::nullopt;
  const auto objects = reader->decodeObjectsForKey(key);
  if (!objects) return std::nullopt;
  std::vector<std::shared_ptr<UIViewController>> controllers;
  for (const Id& object : *objects) {
    auto vc = std::dynamic_pointer_cast<UIViewController>(object);
    if (!vc) return std::nullopt;
    controllers.push_back(std::move(vc));
  }
  return controllers;
}

QVX_DEFINE_CLASS(UINavigationController, "UINavigationController", UIViewController) {
  builder.image(kUIKitImagePath);
  builder.method("loadView", [](UINavigationController& self) {
    // The superclass implementation runs first because the view it sets up is the parent for what
    // follows. Subviews added later lie in front, so the top controller's view goes in before the
    // bar.
    msgSendSuper<void>(UIViewController::staticClass(), &self, QVX_SEL("loadView"));
    auto view = self.viewIfLoaded();
    if (!view) return;
    if (auto top = self.topViewController()) view->addSubview(top->view());
    view->addSubview(self.navigationBar());
  });
  builder.method("initWithRootViewController:",
                 [](UINavigationController& self, const std::shared_ptr<UIViewController>& root) {
                   Id me = msgSend<Id>(&self, QVX_SEL("init"));
                   if (root) self.setViewControllers({root});
                   return me;
                 });
  builder.method("initWithCoder:", [](UINavigationController& self, const Id& coder) -> Id {
    // Decoding precedes init, so a bad list returns null before the object is initialised.
    auto controllers = controllersFromCoder(coder, UINavigationController::kCoderKey);
    if (!controllers) return nullptr;
    Id me = msgSend<Id>(&self, QVX_SEL("init"));
    self.setViewControllers(std::move(*controllers));
    return me;
  });
  builder.method(
      "pushViewController:animated:",
      [](UINavigationController& self, const std::shared_ptr<UIViewController>& vc, bool animated) {
        if (!vc) return;
        // The old top must be read before the push, as topViewController() would then return vc
        // itself.
        auto from = self.topViewController();
        self.adoptChild(vc);
        self.stack_.push_back(vc);
        self.transition(from, vc, animated);
      });
  builder.method(
      "popViewControllerAnimated:",
      [](UINavigationController& self, bool animated) -> std::shared_ptr<UIViewController> {
        // The root stays put here. With two or more entries, keeping all but one removes exactly
        // one, so popped.front() below exists.
        if (self.stack_.size() < 2) return nullptr;
        NSArray popped = self.popTo(self.stack_.size() - 1, animated);
        return std::dynamic_pointer_cast<UIViewController>(popped.front());
      });
  builder.method(
      "popToViewController:animated:",
      [](UINavigationController& self, const std::shared_ptr<UIViewController>& vc, bool animated) {
        for (std::size_t i = 0; i < self.stack_.size(); ++i) {
          // With stack A, B, C, asking for A keeps one entry and returns B and C; asking for C
          // keeps all three and returns an empty array, as does a controller that is not on the
          // stack.
          if (self.stack_[i] == vc) return self.popTo(i + 1, animated);
        }
        return NSArray{};
      });
  builder.method("popToRootViewControllerAnimated:",
                 [](UINavigationController& self, bool animated) {
                   return self.stack_.empty() ? NSArray{} : self.popTo(1, animated);
                 });
}

std::shared_ptr<UINavigationController> UINavigationController::makeWithCoder(
    const std::shared_ptr<NSCoder>& coder, Class* cls) {
  auto obj = alloc<UINavigationController>(cls);
  return std::dynamic_pointer_cast<UINavigationController>(
      msgSend<Id>(obj, QVX_SEL("initWithCoder:"), coder));
}

std::shared_ptr<UINavigationController> UINavigationController::make(
    const std::shared_ptr<UIViewController>& root, Class* cls) {
  auto obj = alloc<UINavigationController>(cls);
  return std::dynamic_pointer_cast<UINavigationController>(
      msgSend<Id>(obj, QVX_SEL("initWithRootViewController:"), root));
}

NSArray UINavigationController::popTo(std::size_t keep, bool animated) {
  NSArray popped;
  if (keep >= stack_.size()) return popped;
  auto from = topViewController();
  std::vector<std::shared_ptr<UIViewController>> leaving;
  for (std::size_t i = keep; i < stack_.size(); ++i) {
    popped.push_back(stack_[i]);
    leaving.push_back(stack_[i]);
  }
  // The stack shrinks before the transition because the lambda calls topViewController() to find
  // the new top; popped and leaving still own the removed controllers meanwhile.
  stack_.resize(keep);
  whileMovingFromParent(leaving, [&] { transition(from, topViewController(), animated); });
  return popped;
}

void UINavigationController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers, bool animated) {
  auto from = topViewController();
  for (const auto& vc : controllers) adoptChild(vc);
  stack_ = std::move(controllers);
  transition(from, topViewController(), animated);
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::visibleChildren() const {
  if (stack_.empty()) return {};
  return {stack_.back()};
}

QVX_DEFINE_CLASS(UINavigationBar, "UINavigationBar", UIView) { builder.image(kUIKitImagePath); }

std::shared_ptr<UINavigationItem> UINavigationBar::topItem() const {
  // The back link is weak since the controller owns the bar; a strong one would form a cycle. A
  // bar that outlives its controller, or an empty stack, gives a null item.
  const auto owner = owner_.lock();
  const auto top = owner ? owner->topViewController() : nullptr;
  return top ? top->navigationItem() : nullptr;
}

std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
  // The bar is built on first use, from the screen width at that moment, and later calls return
  // the same one.
  if (!navigationBar_) {
    const CGRect frame = CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, 44);
    navigationBar_ = UIView::make<UINavigationBar>(UINavigationBar::staticClass(), frame);
    navigationBar_->owner_ = std::static_pointer_cast<UINavigationController>(self());
    for (const char* part : {"_UIBarBackground", "NavigationBarContentView"}) {
      navigationBar_->addSubview(UIView::make<UIView>(privateViewClass(part), navigationBar_->bounds()));
    }
  }
  return navigationBar_;
}

}  // namespace platform
