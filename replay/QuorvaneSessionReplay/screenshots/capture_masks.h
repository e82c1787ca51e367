#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/screenshots/divided_rectangle.h"
#include "replay/QuorvaneSessionReplay/screenshots/masked_rectangles.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers.h"
#include "replay/QuorvaneSessionReplay/screenshots/window_rendering.h"

namespace qvx::replay {

class DominantColorProtocol;
class OcclusionHitTestProtocol;
class ValidationProtocol;


// The masks a walk found: view masks (masked views) and layer masks (image and drawing layers),
// each in walk order (a view before its subviews, subviews back to front).
struct CollectedMasks {
  Masks viewMasks;
  Masks layerMasks;
  void append(CollectedMasks other);
};

// What the capture validators say of one view.
enum class CaptureVerdict { shown, nonMasked, masked };

// Runs `validators` (the capture's rule list) on `view`: an empty list masks the view; a view in
// the app's non-masked list is told apart from every other failure.
CaptureVerdict captureVerdict(const std::shared_ptr<UIView>& view, const ValidationProtocol& validators);

// The layer walk of one view: masks clipped to the areas of the visible controllers.
CollectedMasks collectMasks(const std::shared_ptr<UIView>& view, const ValidationProtocol& validators,
                            const VisibleViewControllers& visibleViewControllers,
                            const DominantColorProtocol& dominantColor, bool swiftUIInstrumented,
                            bool reactNative, bool colorMasking, const LayerRules& layerRules);

// The hit-test walk of one view: the parts of masked views that the occlusion test sees, black.
CollectedMasks collectHitTestMasks(const std::shared_ptr<UIView>& view,
                                   const ValidationProtocol& validators,
                                   const OcclusionHitTestProtocol& occlusionHitTest,
                                   bool swiftUIInstrumented, const LayerRules& layerRules);

// Image and drawing layers below `view`'s layer that fail `layerRules`, as uncovered black
// rectangles; nothing before iOS 26 or when `skip`.
Masks hitTestLayerMasks(bool skip, const UIView& view,
                           const OcclusionHitTestProtocol& occlusionHitTest,
                           const LayerRules& layerRules);
Masks hitTestLayerMasks(const LayerRules& rules, const OcclusionHitTestProtocol& occlusionHitTest,
                           const CALayer& layer);

// The intersection of `rect` with each of `with` (null intersections included) into `into`.
void insertIntersections(CGRect rect, const RectSet& with, RectSet& into);

// The area a partial capture takes: `frame` alone when given, else the view's visible area.
std::shared_ptr<DividedRectangle> partialArea(const std::optional<CGRect>& frame,
                                              const UIView& view,
                                              const VisibleViewControllers& visibleViewControllers);

// The entries whose controller content has transparency.
VisibleViewControllers transparentControllers(const VisibleViewControllers& visibleViewControllers);

}  // namespace qvx::replay
