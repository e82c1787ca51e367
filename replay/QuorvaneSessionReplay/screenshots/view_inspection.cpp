/*
 * Answers questions about views and measures what they show, in window coordinates. The
 * responder-chain lookups find the controller a view belongs to, and the owner filter uses them to
 * keep a tree walk within the views of one controller type. barRect(), contentRect() and
 * visibleContent() recurse through the subviews, apply that filter at each level and answer with
 * the zero rectangle when they find nothing. No state is kept between calls: visibleContent()
 * hands its findings down as arguments and back up in its result.
 */
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"

#include "platform/foundation/system/process_info.h"
#include "platform/uikit/ui_alert_controller.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_scroll_views.h"
#include "platform/uikit/ui_window.h"

namespace qvx::replay {

using namespace platform;

std::string typeName(const Object& object) {
  return class_getTypeName(object_getClass(&object));
}

bool isIOS26OrLater() {
  return ProcessInfo::processInfo().isOperatingSystemAtLeastVersion({26, 0, 0});
}

CGRect windowRect(const UIView& view) { return view.convertRectToView(view.bounds(), nullptr); }

std::shared_ptr<UIViewController> owningViewController(const UIResponder& responder) {
  // The search begins one step past the receiver, so a controller passed in is not its own answer.
  // `next` keeps the responder alive while `r` points into it.
  for (Id next = responder.nextResponder(); next;) {
    if (auto vc = std::dynamic_pointer_cast<UIViewController>(next)) return vc;
    const auto* r = dynamic_cast<const UIResponder*>(next.get());
    if (r == nullptr) return nullptr;
    next = r->nextResponder();
  }
  return nullptr;
}

std::shared_ptr<UIViewController> enclosingViewController(const UIResponder& responder) {
  if (dynamic_cast<const UIWindow*>(&responder) != nullptr) return nullptr;
  for (Id next = responder.nextResponder(); next;) {
    // The window test comes before the controller test on each step, so a controller that lies
    // beyond a window is not reported; owningViewController() would walk on to it.
    if (dynamic_cast<const UIWindow*>(next.get()) != nullptr) return nullptr;
    if (auto vc = std::dynamic_pointer_cast<UIViewController>(next)) return vc;
    const auto* r = dynamic_cast<const UIResponder*>(next.get());
    if (r == nullptr) return nullptr;
    next = r->nextResponder();
  }
  return nullptr;
}

namespace {

bool isHostedViewExempt(const UIView& view) {
  return isIOS26OrLater() && typeName(view).find("HostedViewWrapper") != std::string::npos;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool passesOwnerFilter(const UIView& view, const OwnerFilter& ownerTypeName) {
  if (!ownerTypeName) return true;
  // Only the nearest controller counts, and it is compared by type name. A view inside a child
  // controller of another type fails, as does a view without a controller, while views of two
  // controllers of the same type both pass.
  const auto owner = owningViewController(view);
  return owner && typeName(*owner) == *ownerTypeName;
}

bool isZero(CGRect rect) { return rect == CGRectZero; }

}  // namespace

bool isHiddenOrTranslucent(const UIView& view) {
  if (isHostedViewExempt(view)) return false;
  // Reads the view's own alpha only, so 0.99 already counts as translucent, but a faded ancestor
  // goes unnoticed here. contentRect() and visibleContent() drop the whole subtree when they meet
  // such an ancestor on the way down.
  if (view.alpha() < 1.0) return true;
  return view.isHidden();
}

bool isHiddenOrFullyTransparent(const UIView& view) {
  if (isHostedViewExempt(view)) return false;
  if (view.alpha() <= 0.0) return true;
  return view.isHidden();
}

bool hasOpaqueContent(const UIView& view) {
  if (contains(view.description(), "ImageLayer")) return true;
  if (const auto* image = dynamic_cast<const UIImageView*>(&view); image && image->image()) {
    return true;
  }
  if (const auto* label = dynamic_cast<const UILabel*>(&view)) {
    if (const auto text = label->text(); text && !text->empty()) return true;
  }
  if (const auto color = view.backgroundColor()) {
    const auto& components = color->cgColorComponents();
    // Alpha is the last component in gray and RGB colours alike, so {0.5, 1.0} is opaque and {1,
    // 1, 1, 0.9} is not.
    if (!components.empty() && components.back() == 1.0) return true;
  }
  return typeName(view) == "_UIVisualEffectBackdropView";
}

bool isInsideAlertController(const UIView& view) {
  std::shared_ptr<UIView> keep;
  for (const UIView* current = &view; current != nullptr;) {
    // A controller's root view has that controller as its next responder, so climbing the
    // superviews finds the alert from any depth inside it. `keep` owns the superview that
    // `current` points to.
    if (std::dynamic_pointer_cast<UIAlertController>(current->nextResponder())) return true;
    keep = current->superview();
    current = keep.get();
  }
  return false;
}

CGRect navigationBarContentRect(const UIView& view) {
  for (const auto& subview : view.subviews()) {
    if (typeName(*subview) == "NavigationBarContentView") return windowRect(*subview);
  }
  return windowRect(view);
}

CGRect barRect(const UIView& view, const OwnerFilter& ownerTypeName) {
  if (!passesOwnerFilter(view, ownerTypeName)) return CGRectZero;
  if (dynamic_cast<const UITabBar*>(&view) != nullptr) return windowRect(view);
  if (dynamic_cast<const UINavigationBar*>(&view) != nullptr) {
    return navigationBarContentRect(view);
  }
  if (contains(typeName(view), "UIAlertController")) return windowRect(view);
  for (const auto& subview : view.subviews()) {
    const CGRect found = barRect(*subview, ownerTypeName);
    // A zero rectangle means this subtree had no bar, so the search goes on with the next sibling.
    if (!isZero(found)) return found;
  }
  return CGRectZero;
}

CGRect contentRect(const UIView& view, const OwnerFilter& ownerTypeName, bool lastSubviewOnly) {
  if (!passesOwnerFilter(view, ownerTypeName)) return CGRectZero;
  if (isHiddenOrTranslucent(view)) return CGRectZero;
  if (contains(typeName(view), "UIAlertController")) return windowRect(view);
  const CGRect own = hasOpaqueContent(view) ? windowRect(view) : CGRectZero;
  const auto subviews = view.subviews();
  if (isZero(own) && lastSubviewOnly) {
    CGRect last = CGRectZero;
    // Each pass overwrites `last`, so the front-most subview decides even when its answer is zero.
    // Passing false limits this shortcut to the top level; deeper levels form unions.
    for (const auto& subview : subviews) last = contentRect(*subview, ownerTypeName, false);
    return last;
  }
  CGRect result = own;
  for (const auto& subview : subviews) {
    // The zero rectangle is a real point at the origin here, not a neutral value: joined with
    // {100, 600, 200, 50} it gives {0, 0, 300, 650}.
    result = CGRectUnion(result, contentRect(*subview, ownerTypeName, false));
  }
  return result;
}

VisibleContent visibleContent(const UIView& view, const OwnerFilter& ownerTypeName, int depth,
                              int firstContentDepth, std::shared_ptr<UIView> firstView) {
  if (!passesOwnerFilter(view, ownerTypeName) || isHiddenOrTranslucent(view)) {
    // A skipped view returns the findings it was given, so what earlier siblings found is not
    // lost.
    return {CGRectZero, firstContentDepth, std::move(firstView)};
  }
  const std::string name = typeName(view);
  const auto me = std::static_pointer_cast<UIView>(std::const_pointer_cast<Object>(view.self()));
  if (contains(name, "UIAlertController") || name == "_UIBarBackground") {
    // These views count with their whole rectangle and are not searched further. An earlier first
    // view and its depth are kept.
    return {windowRect(view), firstContentDepth != 0 ? firstContentDepth : depth,
            firstView ? std::move(firstView) : me};
  }
  CGRect running = CGRectZero;
  if (hasOpaqueContent(view)) {
    running = windowRect(view);
    // 0 stands for "none yet", so the outermost call has to start with a depth of 1 or more. A
    // view is tested before its subviews, so the first hit is the first in pre-order, not the
    // shallowest: a label at depth 3 under the first subview wins over a later sibling at depth 2.
    if (firstContentDepth == 0) firstContentDepth = depth;
    if (!firstView) firstView = me;
  }
  for (const auto& subview : view.subviews()) {
    VisibleContent sub =
        visibleContent(*subview, ownerTypeName, depth + 1, firstContentDepth, std::move(firstView));
    // `firstView` was moved into the call, so it must be taken back before the next subview is
    // visited.
    firstContentDepth = sub.firstContentDepth;
    firstView = std::move(sub.firstView);
    // Zero rectangles are left out of the union, unlike in contentRect(), so content away from the
    // origin is not stretched to it.
    if (isZero(running)) {
      running = sub.rect;
    } else if (!isZero(sub.rect)) {
      running = CGRectUnion(running, sub.rect);
    }
  }
  return {running, firstContentDepth, std::move(firstView)};
}

}  // namespace qvx::replay
