/*
 * Builds touches, sends them through the application and turns a lifted finger into control
 * actions or a cell selection. TouchDriver::send stamps the touches, hit-tests those that begin
 * and passes one event to sendEvent:, while deliverTouches acts on a window's ended touches. A
 * gesture reuses its touch objects from down to up, so the view found at the start is still the
 * target at the lift, wherever the finger went.
 */
#include "platform/uikit/ui_touch.h"

#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_window.h"
#include "platform/uikit/uikit_image.h"
#include "platform/time/clock.h"

namespace platform {

QVX_DEFINE_CLASS(UITouch, "UITouch", NSObject) {
  builder.image(kUIKitImagePath);
  builder.method("phase", [](UITouch& self) { return static_cast<long>(self.phase_); });
  builder.method("timestamp", [](UITouch& self) { return self.timestamp_; });
}

std::shared_ptr<UITouch> UITouch::make(const std::shared_ptr<UIWindow>& window, CGPoint location) {
  auto touch = create<UITouch>();
  touch->window_ = window;
  touch->location_ = location;
  touch->timestamp_ = machTimeToSeconds(machTimeNow());
  return touch;
}

CGPoint UITouch::locationInView(const UIView* view) const {
  if (view == nullptr) return location_;
  auto window = window_.lock();
  return view->convertPointFromView(location_, window.get());
}

namespace {

// The nearest view from `view` up whose class is `cls` (subclasses count).
std::shared_ptr<UIView> nearest(std::shared_ptr<UIView> view, Class* cls) {
  for (; view; view = view->superview()) {
    if (view->isKindOfClass(cls)) return view;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<UIView> hitTest(const std::shared_ptr<UIView>& view, CGPoint point,
                                const Id& event) {
  return view ? view->hitTest(point, event) : nullptr;
}

void deliverTouches(UIWindow& window, const std::shared_ptr<UIEvent>& event) {
  if (!event || event->type() != UIEventType::Touches || !event->allTouches()) return;
  for (const auto& touch : *event->allTouches()) {
    // An event may carry touches of other windows; those are left alone here.
    if (touch->window().get() != &window || touch->phase() != UITouchPhase::Ended) continue;
    const auto view = touch->view();
    if (!view) continue;
    // Controls are looked for before cells, so a lift on a button inside a cell fires the button
    // and leaves the cell unselected.
    if (auto control = std::static_pointer_cast<UIControl>(nearest(view, UIControl::staticClass()))) {
      const CGPoint inside = touch->locationInView(control.get());
      // The finger may have left the control since it went down: with bounds 100 by 44 at the
      // origin, a lift at (120, 20) sends nothing, and no enclosing cell is tried either.
      if (!CGRectContainsPoint(control->bounds(), inside)) continue;
      control->sendActionsForControlEvents(UIControlEventTouchUpInside);
      control->sendActionsForControlEvents(UIControlEventPrimaryActionTriggered);
    } else if (auto cell = nearest(view, UITableViewCell::staticClass())) {
      std::static_pointer_cast<UITableViewCell>(cell)->setSelected(true, false);
    } else if (auto item = nearest(view, UICollectionViewCell::staticClass())) {
      std::static_pointer_cast<UICollectionViewCell>(item)->setSelected(true);
    }
  }
}

void TouchDriver::send(const std::vector<std::shared_ptr<UITouch>>& touches, UITouchPhase phase) {
  // One clock reading serves the event and its touches, so their time stamps agree.
  const double now = machTimeToSeconds(machTimeNow());
  const auto event = UIEvent::makeTouches(touches, now);
  for (const auto& touch : touches) {
    touch->setPhase(phase);
    touch->setTimestamp(now);
    if (phase == UITouchPhase::Began) {
      const auto window = touch->window();
      // Must come before sendEvent:, because deliverTouches skips a touch without a view.
      touch->setView(window ? hitTest(window, touch->locationInView(nullptr), event) : nullptr);
    }
  }
  UIApplication::sharedApplication()->sendEvent(event);
}

void TouchDriver::tap(CGPoint at) {
  auto touch = touchAt(at);
  send({touch}, UITouchPhase::Began);
  send({touch}, UITouchPhase::Ended);
}

void TouchDriver::drag(CGPoint from, CGPoint to, int steps) {
  auto touch = touchAt(from);
  send({touch}, UITouchPhase::Began);
  for (int i = 1; i <= steps; ++i) {
    // Dividing by steps + 1 keeps the moves short of the end: from x 0 to 100 with 4 steps they
    // fall at 20, 40, 60 and 80, and the lift is at 100.
    const double f = static_cast<double>(i) / (steps + 1);
    touch->setLocationInWindow({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    send({touch}, UITouchPhase::Moved);
  }
  touch->setLocationInWindow(to);
  send({touch}, UITouchPhase::Ended);
}

void TouchDriver::cancel(CGPoint at) {
  auto touch = touchAt(at);
  send({touch}, UITouchPhase::Began);
  // deliverTouches acts on Ended alone, so it sends no action and selects no cell for this touch.
  send({touch}, UITouchPhase::Cancelled);
}

void TouchDriver::twoFingerTap(CGPoint first, CGPoint second) {
  const std::vector<std::shared_ptr<UITouch>> touches{touchAt(first), touchAt(second)};
  send(touches, UITouchPhase::Began);
  send(touches, UITouchPhase::Ended);
}

}  // namespace platform
