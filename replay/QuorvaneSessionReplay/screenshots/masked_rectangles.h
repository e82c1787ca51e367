#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/ca_layer.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers.h"

namespace qvx::replay {

using platform::CALayer;

// The part of the window where a view may show: hidden views have none; a view with an owning
// controller has that controller's registered area (the registered object itself, or nothing
// when it is not registered); any other view has its window rectangle minus the areas of the
// controllers drawn above it.
std::shared_ptr<DividedRectangle> visibleArea(const UIView& view,
                                              const VisibleViewControllers& registered);
// The same within `clip`: the owning controller's area, or its nearest registered ancestor's,
// when it meets `clip` (handed back unclipped), else the uncovered part of `clip`.
std::shared_ptr<DividedRectangle> visibleArea(const UIView& view, CGRect clip,
                                              const VisibleViewControllers& registered);
// `rect` minus the areas of the registered controllers whose first views lie in front of `view`:
// below their nearest common ancestor, in a subtree later in its subviews.
std::shared_ptr<DividedRectangle> uncoveredArea(const UIView& view, CGRect rect,
                                                const VisibleViewControllers& registered);
// The window rectangle cut by every clipping ancestor; null when nothing is left.
CGRect clippedWindowRect(const UIView& view);
// The first view on `other`'s superview chain (itself included) that is `view` or one of its
// ancestors.
std::shared_ptr<UIView> nearestCommonAncestor(const UIView& view, const UIView& other);

// `view` is drawn behind `other`: below their nearest common ancestor, the subtree holding `view`
// comes earlier in the subviews than the one holding `other`. False when either is that ancestor
// or they share none.
bool isBehind(const UIView& view, const UIView& other);

// The part of one view visible for a capture of that view alone: its visible area cut to its
// window rectangle, or the window rectangle when the area is empty.
std::shared_ptr<DividedRectangle> visibleDividedRectangle(const UIView& view,
                                                          const VisibleViewControllers& registered);

// The nearest view the layer draws for (itself or up its superlayers).
std::shared_ptr<UIView> owningView(const CALayer& layer);
// The registered area of the owning view's controller.
std::shared_ptr<DividedRectangle> visibleControllerRectangle(const CALayer& layer,
                                                            const VisibleViewControllers& registered);

// One masking rule for a layer: throws when the layer must be masked.
class LayerValidationRule {
 public:
  virtual ~LayerValidationRule() = default;
  virtual void validate(const CALayer& layer) const = 0;
};
using LayerRules = std::vector<std::shared_ptr<const LayerValidationRule>>;

// The masking answer of both walks for the layers below `layer`: calls `masked` with each image
// or drawing layer ("ImageLayer", "CGDrawingLayer") that has an area and that `rules` mask, and
// that area in window coordinates, depth first (sublayers back to front). Hidden and fully
// transparent layers are skipped with their sublayers; layers of views are left to the view walk.
// Any failure of a rule masks, and so does an empty rule list, as an empty validator does.
void forEachMaskedImageLayer(const LayerRules& rules, const CALayer& layer,
                             const std::function<void(const CALayer&, CGRect)>& masked);

// The masks of the image and drawing layers ("ImageLayer", "CGDrawingLayer") that SwiftUI draws
// below `view` on iOS 26 or later, one per layer the rules mask, each cut to its controller's
// area (and to `clipRect` with `clip`). Nothing with `skip` or before iOS 26. Layers of subviews
// are left to the view walk.
std::vector<std::shared_ptr<DividedRectangle>> maskedLayerRectangles(
    bool skip, const UIView& view, const VisibleViewControllers& registered, bool clip,
    CGRect clipRect, const LayerRules& rules);
std::vector<std::shared_ptr<DividedRectangle>> maskedImageLayerRectangles(
    const LayerRules& rules, const VisibleViewControllers& registered, const CALayer& layer);

}  // namespace qvx::replay
