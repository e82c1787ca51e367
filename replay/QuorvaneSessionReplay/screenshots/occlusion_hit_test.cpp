/*
 * Works out what remains visible of a frame by hit testing five points and sorting each hit into
 * uncovering or covering. Covering rectangles are then cut out of the frame one after another.
 * Both public forms share this path and differ only in how they treat an ancestor of the target.
 */
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"

#include <string>

#include "replay/QuorvaneSessionReplay/screenshots/masked_rectangles.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"

namespace qvx::replay {

using namespace platform;

namespace {

bool nameHas(const std::string& name, const char* part) {
  return name.find(part) != std::string::npos;
}

bool isUncoveredBy(const UIView& hit, const UIView& target, CGRect frame, bool ancestorsUncover) {
  if (isHiddenOrTranslucent(hit)) return true;
  const std::string name = typeName(hit);
  if (nameHas(name, "Dimming") || nameHas(name, "Backdrop")) return true;
  // The last component is the alpha. A see-through background hides nothing, but counts only when
  // the view really meets the frame.
  if (const auto color = hit.backgroundColor()) {
    const auto& components = color->cgColorComponents();
    if (!components.empty() && components.back() < 1.0 &&
        CGRectIntersectsRect(windowRect(hit), frame)) {
      return true;
    }
  }
  if (nameHas(name, "TransitionView") && isInsideAlertController(hit)) return true;
  // Has to come before the ancestor test, because a view also counts as a descendant of itself.
  if (hit.isEqual(target.self()) || hit.isDescendantOfView(&target)) return true;
  const bool isAncestor = target.isDescendantOfView(&hit);
  if (isAncestor) return ancestorsUncover;
  return isBehind(hit, target);
}

}  // namespace

std::vector<CGRect> OcclusionHitTest::uncoveredRectangles(const UIView& target,
                                                          const std::shared_ptr<UIWindow>& window,
                                                          CGRect frame) const {
  return test(target, window, frame, true);
}

std::vector<CGRect> OcclusionHitTest::uncoveredRectanglesOfLayerOwner(
    const UIView& target, const std::shared_ptr<UIWindow>& window, CGRect frame) const {
  return test(target, window, frame, false);
}

std::vector<CGRect> OcclusionHitTest::test(const UIView& target,
                                           const std::shared_ptr<UIWindow>& window, CGRect frame,
                                           bool ancestorsUncover) const {
  if (!window) return {};
  const double minX = CGRectGetMinX(frame), maxX = CGRectGetMaxX(frame);
  const double minY = CGRectGetMinY(frame), maxY = CGRectGetMaxY(frame);
  const CGPoint samples[] = {{CGRectGetMidX(frame), CGRectGetMidY(frame)},
                             {minX, minY},
                             {maxX, minY},
                             {minX, maxY},
                             {maxX, maxY}};
  RectSet covering;
  bool uncovered = false;
  for (const CGPoint& point : samples) {
    const auto hit = window->hitTest(point);
    // A point with no hit says nothing either way.
    if (!hit) continue;
    if (isUncoveredBy(*hit, target, frame, ancestorsUncover)) {
      uncovered = true;
    } else {
      covering.insert(windowRect(*hit));
    }
  }
  // With nothing covering, one uncovering hit is enough to return the whole frame; no hits at all
  // return nothing.
  if (covering.empty()) return uncovered ? std::vector<CGRect>{frame} : std::vector<CGRect>{};
  auto area = DividedRectangle::make({frame});
  // Each cut works on what the last one left: a 100 by 100 frame under a cover on its top 40 keeps
  // the lower 100 by 60.
  for (const auto& cover : covering) area = area->subtracting(DividedRectangle({cover}));
  std::vector<CGRect> result;
  for (const auto& rect : area->rectangles) {
    if (!CGRectIsEmpty(rect)) result.push_back(rect);
  }
  return result;
}

}  // namespace qvx::replay
