#pragma once

#include <memory>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/uikit/cg_geometry.h"
#include "platform/uikit/ui_event.h"

namespace platform {

class UIView;
class UIWindow;

// The phases of a touch: 0 began, 1 moved, 2 stationary, 3 ended, 4 cancelled; 5 and above are
// pointer phases.
enum class UITouchPhase : long {
  Began = 0,
  Moved = 1,
  Stationary = 2,
  Ended = 3,
  Cancelled = 4,
  RegionEntered = 5,
  RegionMoved = 6,
  RegionExited = 7,
};

// One finger on the screen: the same object through all of its phases. Its location is kept in
// its window's coordinates; the view is the one hit when it began.
class UITouch : public NSObject {
  QVX_OBJECT(UITouch)
 public:
  static std::shared_ptr<UITouch> make(const std::shared_ptr<UIWindow>& window, CGPoint location);

  UITouchPhase phase() const { return phase_; }
  void setPhase(UITouchPhase phase) { phase_ = phase; }
  std::shared_ptr<UIWindow> window() const { return window_.lock(); }
  std::shared_ptr<UIView> view() const { return view_.lock(); }
  void setView(const std::shared_ptr<UIView>& view) { view_ = view; }
  // When the touch began or last changed (seconds of system uptime, like the event's time stamp).
  double timestamp() const { return timestamp_; }
  void setTimestamp(double timestamp) { timestamp_ = timestamp; }
  // locationInView: (null: the window's coordinates).
  CGPoint locationInView(const UIView* view) const;
  void setLocationInWindow(CGPoint location) { location_ = location; }

 protected:
  UITouch() = default;

 private:
  UITouchPhase phase_ = UITouchPhase::Began;
  std::weak_ptr<UIWindow> window_;
  std::weak_ptr<UIView> view_;
  CGPoint location_;
  double timestamp_ = 0;
};

// The platform's hit test: sends hitTest:withEvent: to `view` (see UIView::hitTest), so an app's
// override runs; null for no view.
std::shared_ptr<UIView> hitTest(const std::shared_ptr<UIView>& view, CGPoint point,
                                const Id& event = nullptr);

// The window's handling of a touches event (its sendEvent:): an ended touch inside a control sends
// the control's touch-up-inside (64), then its primary action (8192); an ended touch in a table or
// collection cell selects the cell. A began touch has its view already: the system hit-tests it
// before the application's sendEvent: runs (TouchDriver does).
void deliverTouches(UIWindow& window, const std::shared_ptr<UIEvent>& event);

// Drives fingers through the shared application's sendEvent:, as the system does: each touch is
// stamped with the uptime of its event, and a began touch gets the view it hits before the
// application sees the event. Points are in the window's coordinates.
class TouchDriver {
 public:
  explicit TouchDriver(std::shared_ptr<UIWindow> window) : window_(std::move(window)) {}
  // Down and up at one point.
  void tap(CGPoint at);
  // Down at `from`, `steps` moves on the straight line, up at `to`.
  void drag(CGPoint from, CGPoint to, int steps = 4);
  // Down, then cancelled by the system.
  void cancel(CGPoint at);
  // Two fingers down in one event and up in one event.
  void twoFingerTap(CGPoint first, CGPoint second);
  // One event with these touches, each set to `phase` first.
  void send(const std::vector<std::shared_ptr<UITouch>>& touches, UITouchPhase phase);
  std::shared_ptr<UITouch> touchAt(CGPoint at) { return UITouch::make(window_, at); }

 private:
  std::shared_ptr<UIWindow> window_;
};

}  // namespace platform
