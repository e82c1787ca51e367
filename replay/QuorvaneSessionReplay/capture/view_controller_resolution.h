#pragma once

#include <memory>

#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace platform {
class UIView;
class UIViewController;
}  // namespace platform

namespace qvx::replay {

// The controller a message about `from` names: a tab bar controller stands for its selected
// controller (none when nothing is selected), then a navigation controller for its top controller
// (which may be none), each step taken once. With `followingPresented`, a controller that presents
// another stands for the top controller of the presented one, resolved the same way.
std::shared_ptr<platform::UIViewController> topViewController(
    const std::shared_ptr<platform::UIViewController>& from, bool followingPresented);

// The metadata of `controller`: its hash value, the accessibility identifier of its view when the
// view is loaded and has one (the view is never loaded for this) and the name of its class as the
// runtime describes it.
ViewControllerMetadataRef makeViewControllerMetadata(const platform::UIViewController& controller);

// Whether the appeared controller that `metadata` describes is `view`'s enclosing controller (its
// hash equals the metadata's identifier); false without metadata or enclosing controller.
bool isEnclosingControllerOf(const platform::UIView& view, const ViewControllerMetadataRef& metadata);

}  // namespace qvx::replay
