/*
 * Resolves container controllers to the one on display and builds the metadata by which
 * controllers are identified. unwrapViewController() picks a container's visible child and calls
 * itself for split view details and presented controllers. The metadata and the system-controller
 * test both take their text from viewControllerTypeName(), so they judge a controller by the same
 * name.
 */
#include "agent/ios-core/Context/view_controller_unwrapping.h"

#include "agent/ios-core/Context/view_controller_events.h"
#include "platform/runtime/runtime_functions.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_split_view_controller.h"
#include "platform/uikit/ui_tab_bar_controller.h"

namespace qvx {

using platform::UIViewController;

// Reads the class from the object, so a subclass passed by its base type reports its own name.
std::string viewControllerTypeName(const UIViewController& vc) {
  return platform::class_getTypeName(platform::object_getClass(&vc));
}

ViewControllerMetadata ViewControllerMetadata::of(const std::shared_ptr<UIViewController>& vc) {
  ViewControllerMetadata metadata;
  // The controller must not be null here; ofOptional() is the entry for a pointer that may be
  // empty.
  metadata.identifier = static_cast<std::int64_t>(vc->hash());
  metadata.name = viewControllerTypeName(*vc);
  metadata.controller = platform::Id(vc);
  return metadata;
}

std::optional<ViewControllerMetadata> ViewControllerMetadata::ofOptional(
    const std::shared_ptr<UIViewController>& vc) {
  if (!vc) return std::nullopt;
  return of(vc);
}

std::shared_ptr<UIViewController> unwrapViewController(const std::shared_ptr<UIViewController>& vc,
                                                       bool presenting,
                                                       const std::shared_ptr<LoggerProtocol>& logger) {
  if (!vc) return nullptr;
  std::shared_ptr<UIViewController> result = vc;
  if (auto tab = std::dynamic_pointer_cast<platform::UITabBarController>(vc)) {
    result = tab->selectedViewController();
  } else if (auto nav = std::dynamic_pointer_cast<platform::UINavigationController>(vc)) {
    result = nav->topViewController();
  } else if (auto split = std::dynamic_pointer_cast<platform::UISplitViewController>(vc)) {
    if (split->respondsToSelector(QVX_SEL("viewControllers"))) {
      const auto children = split->viewControllers();
      // The second child is unwrapped in turn: children [list, navigation controller] give the
      // navigation controller's top.
      result = children.size() >= 2 ? unwrapViewController(children[1], true, logger) : nullptr;
    } else {
      logger->info(LogCategory::lifecycle, __FILE__, __LINE__,
                   "Unable to unwrap `viewControllers` of given `UISplitViewController` subclass " +
                       viewControllerTypeName(*split));
    }
  }
  // A container can have no visible child, hence the null test. If A presents B and B presents a
  // navigation controller showing C, the calls go A, B, navigation controller and return C when C
  // presents nothing.
  if (presenting && result) {
    if (auto presented = result->presentedViewController()) {
      return unwrapViewController(presented, true, logger);
    }
  }
  return result;
}

bool isSystemViewControllerName(const std::string& n) {
  static const char* const kNames[] = {
      "UIViewController",          "UINavigationController",
      "UIInputWindowController",   "UICompatibilityInputViewController",
      "UISplitViewController",     "UISystemInputAssistantViewController",
      "UIPredictionViewController", "UIEditingOverlayViewController"};
  for (const char* name : kNames) {
    if (n == name) return true;
  }
  // The listed names must match whole, while these match by prefix or anywhere in the name, so
  // "UIAlertController" counts though it is not listed.
  return n.starts_with("UIKeyboard") || n.starts_with("UIAlert") ||
         n.find("HostingController<") != std::string::npos;
}

bool isSystemViewController(const std::shared_ptr<UIViewController>& vc) {
  // Null gives false, so a caller must test for a missing controller separately.
  return vc && isSystemViewControllerName(viewControllerTypeName(*vc));
}

}  // namespace qvx
