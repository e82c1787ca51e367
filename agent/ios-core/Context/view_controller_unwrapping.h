#pragma once

#include <memory>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/runtime/object.h"
#include "platform/uikit/ui_view_controller.h"

namespace qvx {

// The controller the user sees for `vc`: a tab bar controller's selection, a navigation
// controller's top, a split view controller's detail (none with fewer than two children; itself,
// logged, when a subclass does not answer viewControllers); with `presenting`, then whatever that
// controller presents, followed to the end.
std::shared_ptr<platform::UIViewController> unwrapViewController(
    const std::shared_ptr<platform::UIViewController>& vc, bool presenting,
    const std::shared_ptr<LoggerProtocol>& logger);

// The platform's own controllers, which never become views: the plain base classes, input,
// keyboard, alert and editing controllers, and hosting controllers of the declarative layer.
bool isSystemViewController(const std::shared_ptr<platform::UIViewController>& vc);
bool isSystemViewControllerName(const std::string& typeName);

// The printed type name of the controller's class (with generic arguments).
std::string viewControllerTypeName(const platform::UIViewController& vc);

}  // namespace qvx
