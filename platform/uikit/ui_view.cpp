#include "platform/uikit/ui_view.h"

#include <cstdio>

#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_event.h"
#include "platform/uikit/ui_window.h"

namespace platform {

QVX_DEFINE_CLASS(UIView, "UIView", UIResponder) {
  builder.image(kUIKitImagePath);
  builder.method(
      "init", [](UIView& self) { return msgSend<Id>(&self, QVX_SEL("initWithFrame:"), CGRect{}); });
  builder.method("initWithFrame:", [](UIView& self, CGRect frame) {
    self.frame_ = frame;
    return self.self();
  });
  builder.method("initWithCoder:", [](UIView& self, const Id&) { return self.self(); });
  builder.method("frame", [](UIView& self) { return self.frame_; });
  builder.method("setFrame:", [](UIView& self, CGRect frame) { self.frame_ = frame; });
  // A root view answers its controller, any other view its superview.
  builder.method("nextResponder", [](UIView& self) -> Id {
    if (auto controller = self.viewController_.lock()) return controller;
    return self.superview();
  });
  builder.method("accessibilityLabel", [](UIView& self) { return self.accessibilityLabel_; });
  builder.method("addSubview:", [](UIView& self, const Id& subview) {
    auto view = std::dynamic_pointer_cast<UIView>(subview);
    if (!view || view.get() == &self) return;
    view->removeFromSuperview();
    self.subviews_.push_back(view);
    view->superview_ = std::static_pointer_cast<UIView>(self.self());
  });
  builder.method("description", [](UIView& self) {
    const CGRect f = self.frame_;
    char text[160];
    std::snprintf(text, sizeof text, "; frame = (%g %g; %g %g); layer = <", f.origin.x, f.origin.y,
                  f.size.width, f.size.height);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&self));
    return "<" + std::string(class_getName(object_getClass(&self))) + ": " + address + text +
           self.layerClassName_ + ": " + address + ">>";
  });
}

std::shared_ptr<UIWindow> UIView::window() const {
  auto view = std::static_pointer_cast<UIView>(self());
  while (auto parent = view->superview()) view = parent;
  return std::dynamic_pointer_cast<UIWindow>(view);
}

namespace {

// The view's origin in the coordinates of the root of its superview chain (the root's own frame
// places it on the screen, not in its coordinates).
CGPoint rootOrigin(const UIView* view) {
  CGPoint origin;
  if (view == nullptr) return origin;
  std::shared_ptr<UIView> keep;
  for (std::shared_ptr<UIView> parent = view->superview(); parent; parent = view->superview()) {
    origin.x += view->frame().origin.x;
    origin.y += view->frame().origin.y;
    keep = parent;
    view = keep.get();
  }
  return origin;
}

}  // namespace

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
  const CGPoint from = rootOrigin(this);
  const CGPoint to = rootOrigin(view);
  return CGPoint{point.x + from.x - to.x, point.y + from.y - to.y};
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
  const CGPoint from = rootOrigin(view);
  const CGPoint to = rootOrigin(this);
  return CGPoint{point.x + from.x - to.x, point.y + from.y - to.y};
}

CGRect UIView::convertRectToView(CGRect rect, const UIView* view) const {
  return CGRect{convertPointToView(rect.origin, view), rect.size};
}

void UIView::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  std::erase_if(parent->subviews_, [this](const std::shared_ptr<UIView>& v) { return v.get() == this; });
  superview_.reset();
}

std::shared_ptr<UIView> UIView::make(CGRect frame) {
  return make<UIView>(staticClass(), frame);
}

}  // namespace platform
