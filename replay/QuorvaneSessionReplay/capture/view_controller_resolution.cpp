/*
 * Finds the controller that stands for a container or a presenting controller, describes a
 * controller as metadata, and checks such metadata against a view's enclosing controller. The hash
 * value links the last two: it is stored as the metadata's identifier and compared again later, so
 * no controller pointer has to be kept.
 */
#include "replay/QuorvaneSessionReplay/capture/view_controller_resolution.h"

#include "platform/runtime/runtime_functions.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_tab_bar_controller.h"
#include "platform/uikit/ui_view_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"

namespace qvx::replay {

using platform::UIViewController;

std::shared_ptr<UIViewController> topViewController(const std::shared_ptr<UIViewController>& from,
                                                    bool followingPresented) {
  std::shared_ptr<UIViewController> controller = from;
  // Tabs are unwrapped before navigation because the selected tab may itself be a navigation
  // controller. For tabs holding a navigation controller with A on top, the result is A, or B if A
  // presents B and presented controllers are followed.
  if (auto tabs = std::dynamic_pointer_cast<platform::UITabBarController>(controller)) {
    controller = tabs->selectedViewController();
  }
  if (auto navigation = std::dynamic_pointer_cast<platform::UINavigationController>(controller)) {
    controller = navigation->topViewController();
  }
  if (!controller || !followingPresented) return controller;
  if (auto presented = controller->presentedViewController()) {
    return topViewController(presented, true);
  }
  return controller;
}

ViewControllerMetadataRef makeViewControllerMetadata(const UIViewController& controller) {
  std::optional<std::string> identifier;
  if (const auto view = controller.viewIfLoaded();
      view && !view->accessibilityIdentifier().empty()) {
    identifier = view->accessibilityIdentifier();
  }
  // The hash is cast just as in isEnclosingControllerOf, so both sides compare as the same signed
  // type.
  return std::make_shared<const UIViewControllerMetadata>(
      static_cast<std::int64_t>(controller.hash()), std::move(identifier),
      platform::class_getName(platform::object_getClass(&controller)));
}

bool isEnclosingControllerOf(const platform::UIView& view, const ViewControllerMetadataRef& metadata) {
  if (!metadata) return false;
  const auto controller = enclosingViewController(view);
  return controller && static_cast<std::int64_t>(controller->hash()) == metadata->identifier();
}

}  // namespace qvx::replay
