#pragma once

#include <memory>
#include <optional>

#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers.h"

namespace qvx::replay {

// The part of the window that shows `vc`'s own content, given the window's top controller and
// the controllers registered so far.
std::shared_ptr<DividedRectangle> dividedRectangle(
    const std::shared_ptr<UIViewController>& vc, const std::shared_ptr<UIViewController>& top,
    const VisibleViewControllers& registered);
// `rect` (the controller's view rectangle when absent) against the registered controllers' areas.
RectSet visibleRectangles(const std::shared_ptr<UIViewController>& vc,
                          const VisibleViewControllers& registered,
                          std::optional<CGRect> rect = std::nullopt);
// What a controller presented over other content really covers: the union of its view's
// opaque-looking panels, or its whole view rectangle.
CGRect presentedContentRect(const std::shared_ptr<UIViewController>& vc);
// The entry of the nearest registered ancestor: through containment parents, and through the
// presenter where there is no parent. Never the controller itself.
std::optional<VisibleVCObject> visibleAncestorObject(const UIViewController& vc,
                                                     const VisibleViewControllers& registered);

}  // namespace qvx::replay
