/*
 * Works out which parts of the window a view or layer may show, and turns that into masks for
 * image and drawing layers. A view with an owning controller looks to that controller's registered
 * area; other views start from a rectangle and lose what controllers in front of them cover. Layer
 * masking walks the sublayers, puts each candidate to the rules, then cuts its rectangle to the
 * area found through the owning view. Nothing is kept between calls, so the registered map must be
 * filled beforehand.
 */
#include "replay/QuorvaneSessionReplay/screenshots/masked_rectangles.h"

#include "replay/QuorvaneSessionReplay/screenshots/view_hierarchy_walk.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"

namespace qvx::replay {

using namespace platform;

namespace {

// A piece that misses the clip enters the set as a null rectangle instead of being skipped, so
// callers that need a real overlap test the result with isEmpty.
std::shared_ptr<DividedRectangle> clipped(const DividedRectangle& area, CGRect clip) {
  RectSet pieces;
  for (const auto& rect : area.rectangles) pieces.insert(CGRectIntersection(clip, rect));
  return DividedRectangle::make(std::move(pieces));
}

// Returns nullptr for an unregistered controller; callers turn that into an empty area, a fallback
// or no mask.
std::shared_ptr<DividedRectangle> registeredArea(const UIViewController& vc,
                                                 const VisibleViewControllers& registered) {
  const auto found = registered.find(visibleControllerKey(vc));
  return found == registered.end() ? nullptr : found->second.dividedRectangle;
}

// The child of `ancestor` on the superview chain of `view`.
std::shared_ptr<UIView> childOnPath(const UIView& view, const UIView& ancestor) {
  // `current` trails `parent` by one step, so once the parent is the ancestor, `current` is its
  // direct child.
  auto current = std::static_pointer_cast<UIView>(std::const_pointer_cast<Object>(view.self()));
  for (auto parent = current->superview(); parent; parent = parent->superview()) {
    if (parent.get() == &ancestor) return current;
    current = parent;
  }
  return nullptr;
}

bool isImageLayerName(const std::string& name) {
  return name == "ImageLayer" || name == "CGDrawingLayer";
}

}  // namespace

std::shared_ptr<DividedRectangle> visibleArea(const UIView& view,
                                              const VisibleViewControllers& registered) {
  // Tested before ownership, so a hidden view gets no area even when its controller is registered.
  if (isHiddenOrTranslucent(view)) return DividedRectangle::make();
  if (const auto owner = owningViewController(view)) {
    auto area = registeredArea(*owner, registered);
    return area ? area : DividedRectangle::make();
  }
  return uncoveredArea(view, windowRect(view), registered);
}

std::shared_ptr<DividedRectangle> visibleArea(const UIView& view, CGRect clip,
                                              const VisibleViewControllers& registered) {
  if (const auto owner = owningViewController(view)) {
    // An area that misses the clip counts as no answer: with a clip over x 0 to 50 and an area
    // over x 100 to 200, the search moves on to the registered ancestor, then to the uncovered
    // part.
    if (auto area = registeredArea(*owner, registered); area && !clipped(*area, clip)->isEmpty()) {
      return area;
    }
    if (const auto ancestor = visibleAncestorObject(*owner, registered)) {
      if (!clipped(*ancestor->dividedRectangle, clip)->isEmpty()) return ancestor->dividedRectangle;
    }
  }
  return uncoveredArea(view, clip, registered);
}

bool isBehind(const UIView& view, const UIView& other) {
  const auto common = nearestCommonAncestor(view, other);
  if (!common || common.get() == &view || common.get() == &other) return false;
  const auto towardsView = childOnPath(view, *common);
  const auto towardsOther = childOnPath(other, *common);
  if (!towardsView || !towardsOther) return false;
  // Subviews are ordered back to front, so the first branch met is the one behind. With subviews
  // A, B, C, a view under A is behind one under C, and the reverse call returns false.
  for (const auto& subview : common->subviews()) {
    if (subview == towardsView) return true;
    if (subview == towardsOther) return false;
  }
  return false;
}

std::shared_ptr<DividedRectangle> uncoveredArea(const UIView& view, CGRect rect,
                                                const VisibleViewControllers& registered) {
  if (CGRectIsEmpty(rect)) return DividedRectangle::make();
  auto area = DividedRectangle::make({rect});
  for (const auto& [key, entry] : registered) {
    // An entry without a first view has no place in the hierarchy to compare, so it covers nothing
    // here.
    if (!entry.firstView || !isBehind(view, *entry.firstView)) continue;
    area = area->subtracting(*entry.dividedRectangle);
  }
  return area;
}

CGRect clippedWindowRect(const UIView& view) {
  CGRect rect = windowRect(view);
  if (CGRectIsEmpty(rect)) return CGRectNull;
  // Starts at the superview because a view's own clipping does not cut its own rectangle. A view
  // over x 0 to 100 inside a clipping parent over x 50 to 200 keeps x 50 to 100.
  for (auto ancestor = view.superview(); ancestor; ancestor = ancestor->superview()) {
    if (!ancestor->clipsToBounds()) continue;
    rect = CGRectIntersection(rect, windowRect(*ancestor));
    if (CGRectIsEmpty(rect)) return CGRectNull;
  }
  return rect;
}

// Climbing from `other` makes the first match the nearest one. A view counts as its own
// descendant, so the result can be either argument, a case isBehind rejects.
std::shared_ptr<UIView> nearestCommonAncestor(const UIView& view, const UIView& other) {
  for (auto candidate = std::static_pointer_cast<UIView>(std::const_pointer_cast<Object>(other.self()));
       candidate; candidate = candidate->superview()) {
    if (view.isDescendantOfView(candidate.get())) return candidate;
  }
  return nullptr;
}

std::shared_ptr<DividedRectangle> visibleDividedRectangle(const UIView& view,
                                                          const VisibleViewControllers& registered) {
  const CGRect own = windowRect(view);
  const auto area = visibleArea(view, registered);
  // Only an empty area falls back to the whole window rectangle; a non-empty area lying outside it
  // gives an empty result.
  if (area->isEmpty()) return DividedRectangle::make({own});
  auto result = clipped(*area, own);
  return result->isEmpty() ? DividedRectangle::make() : result;
}

std::shared_ptr<UIView> owningView(const CALayer& layer) {
  // Owns the superlayer that the raw `current` pointer refers to, which could otherwise be
  // released during the climb.
  std::shared_ptr<CALayer> keep;
  for (const CALayer* current = &layer; current != nullptr;) {
    if (auto view = std::dynamic_pointer_cast<UIView>(current->delegate())) return view;
    keep = current->superlayer();
    current = keep.get();
  }
  return nullptr;
}

std::shared_ptr<DividedRectangle> visibleControllerRectangle(
    const CALayer& layer, const VisibleViewControllers& registered) {
  if (registered.empty()) return nullptr;
  const auto view = owningView(layer);
  const auto owner = view ? owningViewController(*view) : nullptr;
  return owner ? registeredArea(*owner, registered) : nullptr;
}

std::vector<std::shared_ptr<DividedRectangle>> maskedLayerRectangles(
    bool skip, const UIView& view, const VisibleViewControllers& registered, bool clip,
    CGRect clipRect, const LayerRules& rules) {
  if (skip || !isIOS26OrLater()) return {};
  const auto& layer = view.layer();
  if (!layer || layer->sublayers().empty()) return {};
  auto masks = maskedImageLayerRectangles(rules, registered, *layer);
  if (!clip) return masks;
  // With clipping requested, an empty clip leaves no masks at all.
  if (CGRectIsEmpty(clipRect)) return {};
  std::vector<std::shared_ptr<DividedRectangle>> kept;
  for (const auto& mask : masks) {
    auto cut = clipped(*mask, clipRect);
    if (!cut->isEmpty()) kept.push_back(std::move(cut));
  }
  return kept;
}

void forEachMaskedImageLayer(const LayerRules& rules, const CALayer& layer,
                             const std::function<void(const CALayer&, CGRect)>& masked) {
  for (const auto& sublayer : layer.sublayers()) {
    if (sublayer->opacity() <= 0 || sublayer->isHidden()) continue;
    if (isImageLayerName(typeName(*sublayer))) {
      const CGRect rect = sublayer->convertRectToRootLayer(sublayer->bounds());
      if (!CGRectIsEmpty(rect)) {
        // With rules present the layer starts unmasked, and the first rule that throws settles it;
        // later rules are not run.
        bool isMasked = rules.empty();
        try {
          for (const auto& rule : rules) rule->validate(*sublayer);
        } catch (...) {
          isMasked = true;
        }
        if (isMasked) masked(*sublayer, rect);
      }
    }
    // Comes after the name test, so a view's own layer can still be reported here while its
    // sublayers are not entered.
    if (std::dynamic_pointer_cast<UIView>(sublayer->delegate())) continue;
    forEachMaskedImageLayer(rules, *sublayer, masked);
  }
}

std::vector<std::shared_ptr<DividedRectangle>> maskedImageLayerRectangles(
    const LayerRules& rules, const VisibleViewControllers& registered, const CALayer& layer) {
  std::vector<std::shared_ptr<DividedRectangle>> masks;
  forEachMaskedImageLayer(rules, layer, [&](const CALayer& masked, CGRect rect) {
    // A layer whose view has no registered controller adds no mask.
    if (const auto area = visibleControllerRectangle(masked, registered)) {
      masks.push_back(clipped(*area, rect));
    }
  });
  return masks;
}

}  // namespace qvx::replay
