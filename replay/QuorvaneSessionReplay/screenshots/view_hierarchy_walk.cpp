/*
 * Works out which parts of the window a view controller really shows when others lie over it.
 * dividedRectangle() picks a case from how the controller relates to the top one, then cuts the
 * covered area out of its rectangle. visibleRectangles() refines the result against the
 * controllers already registered, and presentedContentRect() measures what a controller presented
 * over others fills. visibleAncestorObject() finds the nearest registered controller above a given
 * one.
 */
#include "replay/QuorvaneSessionReplay/screenshots/view_hierarchy_walk.h"

#include <algorithm>
#include <vector>

#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"

namespace qvx::replay {

using namespace platform;

namespace {

// Custom (4), over full screen (5) and over current context (6): presented over what lies below.
bool isPresentedOver(const UIViewController& vc) {
  const long style = vc.modalPresentationStyle();
  return style == 5 || style == 6 || style == 4;
}

std::shared_ptr<DividedRectangle> single(CGRect rect) { return DividedRectangle::make({rect}); }

}  // namespace

// The order of the cases matters: a container gives only its bar even when it is the top
// controller, and a parent of the top one is handled before the presentation style is looked at. A
// null top falls through to the plain content rectangle.
std::shared_ptr<DividedRectangle> dividedRectangle(const std::shared_ptr<UIViewController>& vc,
                                                   const std::shared_ptr<UIViewController>& top,
                                                   const VisibleViewControllers& registered) {
  const std::string ownName = typeName(*vc);
  const auto view = vc->view();
  if (isContainerViewController(*vc)) return single(barRect(*view, ownName));
  if (top && vc->isEqual(top)) {
    return DividedRectangle::make(visibleRectangles(vc, registered));
  }
  if (top && containsChildViewController(*vc, *top)) {
    return single(contentRect(*view, ownName, false));
  }
  if (top && isPresentedOver(*top)) {
    // The cover is what the presented controller's own views show.
    const CGRect covered = contentRect(*top->view(), typeName(*top), true);
    const CGRect rest = dividedRectangle(windowRect(*view), covered)->boundingRect();
    return DividedRectangle::make(visibleRectangles(vc, registered, rest));
  }
  if (top) {
    // viewIfLoaded() avoids loading the top controller's view as a side effect of measuring it.
    if (const auto topView = top->viewIfLoaded()) {
      const CGRect covered = contentRect(*topView, std::nullopt, false);
      if (covered != CGRectZero) return dividedRectangle(windowRect(*view), covered);
    }
  }
  return single(contentRect(*view, ownName, false));
}

RectSet visibleRectangles(const std::shared_ptr<UIViewController>& vc,
                          const VisibleViewControllers& registered, std::optional<CGRect> rect) {
  CGRect r = rect ? *rect : windowRect(*vc->view());
  // This replaces even a rectangle passed in by the caller.
  if (isPresentedOver(*vc)) r = presentedContentRect(vc);
  if (registered.empty()) return {r};
  RectSet result;
  for (const auto& [key, entry] : registered) {
    const CGRect bounds = entry.dividedRectangle->boundingRect();
    const auto divided = dividedRectangle(r, bounds);
    std::vector<CGRect> pieces(divided->rectangles.begin(), divided->rectangles.end());
    // The order affects the result, because each piece trims those before it. With equal widths, A
    // at y 0 to 100 and then B at y 50 to 200 leave 50 to 100 and 50 to 200; B first would leave
    // 50 to 100 and 0 to 100.
    std::sort(pieces.begin(), pieces.end(),
              [](const CGRect& a, const CGRect& b) { return a.origin.y < b.origin.y; });
    for (const auto& piece : pieces) {
      RectSet next;
      for (const auto& q : result) {
        // Earlier rectangles that miss the piece are kept whole; the piece itself is then added
        // uncut.
        next.insert(CGRectIntersectsRect(q, piece) ? CGRectIntersection(q, piece) : q);
      }
      next.insert(piece);
      result = std::move(next);
    }
  }
  return result;
}

CGRect presentedContentRect(const std::shared_ptr<UIViewController>& vc) {
  const auto view = vc->view();
  const CGRect whole = windowRect(*view);
  const CGRect bounds = view->bounds();
  // Also keeps the area below from being zero when it divides.
  if (CGRectIsEmpty(bounds)) return whole;
  const double area = CGRectGetWidth(bounds) * CGRectGetHeight(bounds);
  CGRect unionRect = CGRectZero;
  bool any = false;
  for (const auto& subview : view->subviews()) {
    if (isHiddenOrTranslucent(*subview)) continue;
    const CGRect frame = subview->frame();
    const double width = CGRectGetWidth(frame);
    const double height = CGRectGetHeight(frame);
    if (CGRectIsEmpty(frame) || width <= 1.0 || height <= 1.0) continue;
    // Skips subviews as large as the view, such as a dimming backdrop. In a 400 by 800 view, a 400
    // by 800 subview has ratio 1 and is skipped, while a 400 by 300 panel has 0.375 and counts.
    if (width * height / area >= 1.0) continue;
    any = true;
    const CGRect r = windowRect(*subview);
    if (CGRectIsEmpty(r) || CGRectIsInfinite(r) || CGRectIsNull(r)) continue;
    // The zero rectangle means nothing has been gathered yet; a union with it would stretch the
    // result to the origin.
    unionRect = unionRect == CGRectZero ? r : CGRectUnion(unionRect, r);
  }
  if (!any || unionRect == CGRectZero) return whole;
  return unionRect;
}

std::optional<VisibleVCObject> visibleAncestorObject(const UIViewController& vc,
                                                     const VisibleViewControllers& registered) {
  const auto next = [](const UIViewController& c) {
    auto parent = c.parentViewController();
    return parent ? parent : c.presentingViewController();
  };
  if (registered.empty()) return std::nullopt;
  // The search starts above `vc`, which is never its own answer, and goes to the presenting
  // controller only where there is no parent.
  for (auto ancestor = next(vc); ancestor; ancestor = next(*ancestor)) {
    const auto found = registered.find(visibleControllerKey(*ancestor));
    if (found != registered.end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace qvx::replay
