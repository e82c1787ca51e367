#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/uikit/ui_view.h"
#include "platform/uikit/ui_view_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/divided_rectangle.h"

namespace qvx::replay {

using platform::UIView;
using platform::UIViewController;

// The entry registered for one view controller on screen.
struct VisibleVCObject {
  // The part of the window that shows the controller's own content; shared with every lookup.
  std::shared_ptr<DividedRectangle> dividedRectangle;
  // A blur backdrop was met while this controller was the last one registered.
  bool containsTransparency = false;
  // Front-to-back order key of the depth-based registry (largest first); 0.0 in the classic one.
  double zAxisIndex = 0.0;
  // The view that carries the controller's content.
  std::shared_ptr<UIView> firstView;
};

// Controller key -> entry.
using VisibleViewControllers = std::unordered_map<std::string, VisibleVCObject>;

// "<type name>_<hash as signed 64-bit decimal>": how every user of the registry names a
// controller.
std::string visibleControllerKey(const UIViewController& vc);

// The controller the user sees in front, starting from `vc`: through an on-screen presented
// controller, a navigation controller's visible controller, a tab bar controller's selected one,
// or the first child.
std::shared_ptr<UIViewController> topVisibleViewController(const std::shared_ptr<UIViewController>& vc);
// The controller's view, one of its children's views, or what it presents is in a window, and
// it is not being dismissed or moving from its parent. Loads views that are not loaded yet.
bool isOnScreen(const std::shared_ptr<UIViewController>& vc);
// `child` is a child, grandchild or further descendant of `vc`.
bool containsChildViewController(const UIViewController& vc, const UIViewController& child);
// The controller key names a tab bar, navigation or alert controller.
bool isContainerViewController(const UIViewController& vc);

}  // namespace qvx::replay
