/*
 * Finds the parts of a window that a screenshot has to cover. Two recursive walks go down the view
 * tree: collectMasks cuts masks to the visible controllers' areas, and collectHitTestMasks asks an
 * occlusion test which parts are uncovered. Both gather a view's layer masks first, stop at hidden
 * views, and let captureVerdict decide whether to mask the view, leave it alone or go on into its
 * subviews. The state of a walk is in its arguments and result, and the masks of the subviews are
 * appended in walk order.
 */
#include "replay/QuorvaneSessionReplay/screenshots/capture_masks.h"

#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_validator_error.h"
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"
#include "replay/QuorvaneSessionReplay/screenshots/swiftui_masking.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

using platform::CGRectIntersection;
using platform::CGRectIsEmpty;

void CollectedMasks::append(CollectedMasks other) {
  viewMasks.insert(viewMasks.end(), other.viewMasks.begin(), other.viewMasks.end());
  layerMasks.insert(layerMasks.end(), other.layerMasks.begin(), other.layerMasks.end());
}

// Validators answer by throwing: a plain return means the view may be shown. Among the errors only
// containsNonMaskedKey leads to nonMasked; any other ReplayError or standard exception ends as
// masked, so a rule that fails unexpectedly hides content rather than showing it.
CaptureVerdict captureVerdict(const std::shared_ptr<UIView>& view,
                              const ValidationProtocol& validators) {
  try {
    validators.validate(view);
    return CaptureVerdict::shown;
  } catch (const ReplayError& error) {
    return error.is(MaskingValidatorError::kName, MaskingValidatorError::containsNonMaskedKey)
               ? CaptureVerdict::nonMasked
               : CaptureVerdict::masked;
  } catch (const std::exception&) {
    return CaptureVerdict::masked;
  }
}

// A rectangle that does not meet `rect` adds the null rectangle, which counts as empty. A caller
// therefore tests the resulting area with isEmpty(), not by whether the set has entries.
void insertIntersections(CGRect rect, const RectSet& with, RectSet& into) {
  for (const auto& other : with) into.insert(CGRectIntersection(rect, other));
}

// Depth-first walk. A masked or non-masked verdict ends the branch, so one mask stands for the
// whole subtree of a masked view, and the view masks of a non-masked view's subtree are not looked
// for. A null view gives an empty result.
CollectedMasks collectMasks(const std::shared_ptr<UIView>& view, const ValidationProtocol& validators,
                            const VisibleViewControllers& visibleViewControllers,
                            const DominantColorProtocol& dominantColor, bool swiftUIInstrumented,
                            bool reactNative, bool colorMasking, const LayerRules& layerRules) {
  CollectedMasks result;
  if (!view) return result;
  CGRect rect;
  std::shared_ptr<DividedRectangle> area;
  bool hidden;
  // React Native views are measured by their clipped rectangle and skipped only when hidden or
  // fully transparent; other views use the plain window rectangle and are skipped when translucent
  // too.
  if (reactNative) {
    rect = clippedWindowRect(*view);
    area = visibleArea(*view, rect, visibleViewControllers);
    result.layerMasks = maskedLayerRectangles(swiftUIInstrumented, *view, visibleViewControllers,
                                              true, rect, layerRules);
    hidden = isHiddenOrFullyTransparent(*view);
  } else {
    rect = windowRect(*view);
    area = visibleArea(*view, visibleViewControllers);
    result.layerMasks = maskedLayerRectangles(swiftUIInstrumented, *view, visibleViewControllers,
                                              false, rect, layerRules);
    hidden = isHiddenOrTranslucent(*view);
  }
  // The layer masks were taken before this test, so those of a hidden view stay in the result
  // while its subviews are not visited.
  if (hidden) return result;

  // The visible part of the view: with rect (0, 0, 100, 100) and an area of (50, 0, 100, 100) the
  // candidate is (50, 0, 50, 100). If nothing is left, the validators are not asked, but the
  // subviews are still walked, since a subview can lie outside its parent's bounds.
  auto candidate = std::make_shared<DividedRectangle>();
  if (area) insertIntersections(rect, area->rectangles, candidate->rectangles);
  if (!candidate->isEmpty()) {
    switch (captureVerdict(view, validators)) {
      case CaptureVerdict::shown:
        break;
      case CaptureVerdict::nonMasked:
        return result;
      case CaptureVerdict::masked:
        // Without colour masking the colour stays null, which stands for the default masking
        // colour.
        if (colorMasking) candidate->maskingColor = dominantColor.dominantColor(*view);
        result.viewMasks.push_back(std::move(candidate));
        return result;
    }
  }
  CollectedMasks below;
  for (const auto& subview : view->subviews()) {
    below.append(collectMasks(subview, validators, visibleViewControllers, dominantColor,
                              swiftUIInstrumented, reactNative, colorMasking, layerRules));
  }
  // No view mask of this view's own exists at this point, so the subviews' list can replace it.
  // The layer lists are joined instead, with this view's entries first.
  result.viewMasks = std::move(below.viewMasks);
  result.layerMasks.insert(result.layerMasks.end(), below.layerMasks.begin(),
                           below.layerMasks.end());
  return result;
}

namespace {

std::shared_ptr<DividedRectangle> blackMaskOf(CGRect rect) {
  return std::make_shared<DividedRectangle>(RectSet{rect}, defaultMaskingColor());
}

}  // namespace

// Same descent as collectMasks, but the verdict is asked for each view that is not hidden, without
// a test for a visible area first; the occlusion test does the cutting afterwards. The flavour is
// read again for each view.
CollectedMasks collectHitTestMasks(const std::shared_ptr<UIView>& view,
                                   const ValidationProtocol& validators,
                                   const OcclusionHitTestProtocol& occlusionHitTest,
                                   bool swiftUIInstrumented, const LayerRules& layerRules) {
  CollectedMasks result;
  if (!view) return result;
  result.layerMasks = hitTestLayerMasks(swiftUIInstrumented, *view, occlusionHitTest, layerRules);
  const bool reactNative = SessionReplayFlagsProvider{}.filteredFlavor() == "rn";
  const bool hidden = reactNative ? isHiddenOrFullyTransparent(*view) : isHiddenOrTranslucent(*view);
  if (hidden) return result;

  switch (captureVerdict(view, validators)) {
    case CaptureVerdict::shown:
      break;
    case CaptureVerdict::nonMasked:
      return result;
    case CaptureVerdict::masked: {
      const CGRect rect = windowRect(*view);
      // A SwiftUI marker view is masked over its whole rectangle without the occlusion test, and
      // its mask carries no colour of its own.
      if (std::dynamic_pointer_cast<QVSwiftUIMaskMarkerView>(view)) {
        result.viewMasks.push_back(std::make_shared<DividedRectangle>(RectSet{rect}));
        return result;
      }
      // One black mask for each uncovered piece. A fully covered view yields none, and its
      // subviews are still not walked.
      for (const auto& uncovered : occlusionHitTest.uncoveredRectangles(*view, view->window(), rect)) {
        result.viewMasks.push_back(blackMaskOf(uncovered));
      }
      return result;
    }
  }
  CollectedMasks below;
  for (const auto& subview : view->subviews()) {
    below.append(collectHitTestMasks(subview, validators, occlusionHitTest, swiftUIInstrumented,
                                     layerRules));
  }
  result.viewMasks = std::move(below.viewMasks);
  result.layerMasks.insert(result.layerMasks.end(), below.layerMasks.begin(),
                           below.layerMasks.end());
  return result;
}

// Guards the overload below, so the layer tree is searched only if the caller does not skip it,
// the system is recent enough and the view's layer has sublayers.
Masks hitTestLayerMasks(bool skip, const UIView& view,
                        const OcclusionHitTestProtocol& occlusionHitTest,
                        const LayerRules& layerRules) {
  if (skip || !isIOS26OrLater()) return {};
  const auto& layer = view.layer();
  if (!layer || layer->sublayers().empty()) return {};
  return hitTestLayerMasks(layerRules, occlusionHitTest, *layer);
}

Masks hitTestLayerMasks(const LayerRules& rules, const OcclusionHitTestProtocol& occlusionHitTest,
                        const CALayer& layer) {
  Masks masks;
  forEachMaskedImageLayer(rules, layer, [&](const CALayer& masked, CGRect rect) {
    // The occlusion test works on views, so a layer is judged through the view that owns it, in
    // that view's window. A layer without an owner gives no mask.
    const auto owner = owningView(masked);
    if (!owner) return;
    for (const auto& uncovered :
         occlusionHitTest.uncoveredRectanglesOfLayerOwner(*owner, owner->window(), rect)) {
      masks.push_back(blackMaskOf(uncovered));
    }
  });
  return masks;
}

// The frame is taken as it is, without cutting it to the visible controllers. The view's own area
// comes from visibleDividedRectangle and may be made of several rectangles.
std::shared_ptr<DividedRectangle> partialArea(const std::optional<CGRect>& frame,
                                              const UIView& view,
                                              const VisibleViewControllers& visibleViewControllers) {
  if (frame) return DividedRectangle::make(RectSet{*frame});
  return visibleDividedRectangle(view, visibleViewControllers);
}

VisibleViewControllers transparentControllers(const VisibleViewControllers& visibleViewControllers) {
  VisibleViewControllers kept;
  for (const auto& [key, entry] : visibleViewControllers) {
    if (entry.containsTransparency) kept.emplace(key, entry);
  }
  return kept;
}

}  // namespace qvx::replay
