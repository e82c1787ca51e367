/*
 * Finds which view controllers are in front and on screen, and names them for the registry.
 * topVisibleViewController() descends from a starting controller and relies on isOnScreen() to
 * decide whether a presented controller may take over. The remaining functions test the
 * containment tree and the controller's type name. Nothing is stored here.
 */
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers.h"

#include <cstdint>

#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_tab_bar_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"

namespace qvx::replay {

using namespace platform;

std::string visibleControllerKey(const UIViewController& vc) {
  return typeName(vc) + "_" + std::to_string(static_cast<std::int64_t>(vc.hash()));
}

std::shared_ptr<UIViewController> topVisibleViewController(
    const std::shared_ptr<UIViewController>& vc) {
  if (!vc) return nullptr;
  // Presentation is tested before containment because a presented controller covers its presenter.
  // One that is on its way out fails isOnScreen(), and the search then stays with the content
  // beneath it.
  if (auto presented = vc->presentedViewController(); presented && isOnScreen(presented)) {
    return topVisibleViewController(presented);
  }
  if (auto nav = std::dynamic_pointer_cast<UINavigationController>(vc)) {
    auto visible = nav->visibleViewController();
    return visible ? topVisibleViewController(visible) : vc;
  }
  if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(vc)) {
    auto selected = tabs->selectedViewController();
    return selected ? topVisibleViewController(selected) : vc;
  }
  const auto children = vc->childViewControllers();
  return children.empty() ? vc : topVisibleViewController(children.front());
}

namespace {

bool isLeaving(const UIViewController& vc) {
  return vc.isBeingDismissed() || vc.isMovingFromParentViewController();
}

}  // namespace

bool isOnScreen(const std::shared_ptr<UIViewController>& vc) {
  for (auto x = vc; x; x = x->presentedViewController()) {
    // Follows the chain of presented controllers until a view is found in a window. A leaving
    // controller met before that ends the search with false, whereas a leaving child is only
    // passed over.
    if (isLeaving(*x)) return false;
    if (x->view()->window()) return true;
    for (const auto& child : x->childViewControllers()) {
      if (isLeaving(*child)) continue;
      if (child->view()->window()) return true;
    }
  }
  return false;
}

bool containsChildViewController(const UIViewController& vc, const UIViewController& child) {
  const auto children = vc.childViewControllers();
  // Direct children are compared before any recursion. `vc` itself is not compared, so a
  // controller does not contain itself.
  for (const auto& c : children) {
    if (c->isEqual(child.self())) return true;
  }
  for (const auto& c : children) {
    if (containsChildViewController(*c, child)) return true;
  }
  return false;
}

bool isContainerViewController(const UIViewController& vc) {
  const std::string key = visibleControllerKey(vc);
  for (const char* name : {"TabBarController", "NavigationController", "AlertController"}) {
    // Matches part of the name, so "MainTabBarController_42" counts. The hash part holds only
    // digits and perhaps a minus sign, so it cannot cause a match.
    if (key.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qvx::replay
