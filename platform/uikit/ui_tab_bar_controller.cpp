/*
 * Keeps a list of tabs and the index of the selected one, with a tab bar whose items follow the
 * same order. A selection reported by the bar is turned into an index, then into the
 * setSelectedViewController: message, which moves the index and runs the transition. Replacing the
 * tabs resets the index to 0 and runs a transition without that message.
 */
#include "platform/uikit/ui_tab_bar_controller.h"

#include "platform/uikit/ui_screen.h"

namespace platform {

QVX_DEFINE_CLASS(UITabBarController, "UITabBarController", UIViewController) {
  builder.image(kUIKitImagePath);
  builder.method("init", [](UITabBarController& self) {
    auto made = msgSendSuper<Id>(UIViewController::staticClass(), &self, QVX_SEL("init"));
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // On a screen 844 points high the bar starts at y 795. The bar holds its delegate weakly, so
    // the two do not keep each other alive.
    self.tabBar_ = UIView::make<UITabBar>(
        UITabBar::staticClass(), CGRectMake(0, screen.size.height - 49, screen.size.width, 49));
    self.tabBar_->setDelegate(self.self());
    return made;
  });
  builder.method("loadView", [](UITabBarController& self) {
    msgSendSuper<void>(UIViewController::staticClass(), &self, QVX_SEL("loadView"));
    auto view = self.viewIfLoaded();
    if (!view) return;
    // Added before the bar, so that the bar ends up in front.
    if (auto selected = self.selectedViewController()) view->addSubview(selected->view());
    if (self.tabBar_) view->addSubview(self.tabBar_);
  });
  builder.method("tabBar:didSelectItem:", [](UITabBarController& self, const Id&,
                                             const std::shared_ptr<UITabBarItem>& item) {
    for (std::size_t i = 0; i < self.tabs_.size(); ++i) {
      if (self.tabs_[i]->tabBarItem() == item) self.setSelectedIndex(i);
    }
  });
  builder.method("setSelectedViewController:",
                 [](UITabBarController& self, const std::shared_ptr<UIViewController>& vc) {
                   for (std::size_t i = 0; i < self.tabs_.size(); ++i) {
                     if (self.tabs_[i] != vc) continue;
                     // Read before selected_ changes, since selectedViewController works from that
                     // index.
                     auto from = self.selectedViewController();
                     self.selected_ = i;
                     self.transition(from, vc, false);
                     return;
                   }
                 });
}

std::shared_ptr<UITabBarController> UITabBarController::make(Class* cls) {
  return create<UITabBarController>(cls);
}

void UITabBarController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers) {
  // Taken while tabs_ is still the old list; the pointer also keeps the outgoing controller alive
  // until the transition call returns.
  auto from = selectedViewController();
  for (const auto& vc : controllers) adoptChild(vc);
  tabs_ = std::move(controllers);
  selected_ = 0;
  if (tabBar_) {
    std::vector<std::shared_ptr<UITabBarItem>> items;
    for (const auto& vc : tabs_) items.push_back(vc->tabBarItem());
    tabBar_->setItems(std::move(items));
  }
  transition(from, selectedViewController(), false);
}

void UITabBarController::setSelectedIndex(std::size_t index) {
  if (index < tabs_.size()) setSelectedViewController(tabs_[index]);
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
  // With no tabs, index 0 fails the check and the answer is null.
  return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

std::vector<std::shared_ptr<UIViewController>> UITabBarController::visibleChildren() const {
  auto selected = selectedViewController();
  if (!selected) return {};
  return {selected};
}

}  // namespace platform
