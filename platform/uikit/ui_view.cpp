/*
 * Keeps a tree of views, each owning its subviews and holding its superview weakly, beside a
 * matching tree of CALayers. The runtime methods registered here handle creation, hit testing,
 * adding and description, and the C++ wrappers send those messages, so overrides take part.
 * Changes to the tree go through insertSubview() and removeFromSuperview(), which update the
 * subview list, the superview link and the layers together. Setters store a value on the view
 * first and then pass it to the layer if there is one, which lets setLayerClassName() build a new
 * layer from the view's own fields.
 */
#include "platform/uikit/ui_view.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_event.h"
#include "platform/uikit/ui_window.h"

namespace platform {

QVX_DEFINE_CLASS(UIView, "UIView", UIResponder) {
  builder.image(kUIKitImagePath);
  builder.method(
      "init", [](UIView& self) { return msgSend<Id>(&self, QVX_SEL("initWithFrame:"), CGRect{}); });
  builder.method("initWithFrame:", [](UIView& self, CGRect frame) {
    // The layer is made before the frame is set, so setFrame() reaches it; a second initialiser
    // call keeps the existing layer.
    if (!self.layer_) self.setLayerClassName(self.layerClassName_);
    self.setFrame(frame);
    return self.self();
  });
  builder.method("initWithCoder:", [](UIView& self, const Id&) {
    if (!self.layer_) self.setLayerClassName(self.layerClassName_);
    return self.self();
  });
  builder.method("frame", [](UIView& self) { return self.frame_; });
  builder.method("setFrame:", [](UIView& self, CGRect frame) { self.setFrame(frame); });
  builder.method("pointInside:withEvent:", [](UIView& self, CGPoint point, const Id&) {
    return CGRectContainsPoint(self.bounds(), point);
  });
  builder.method("hitTest:withEvent:", [](UIView& self, CGPoint point, const Id& event) -> Id {
    // An alpha of exactly 0.01 still takes touches.
    if (self.hidden_ || !self.userInteractionEnabled_ || self.alpha_ < 0.01) return nullptr;
    // A refusal here ends the search for the whole subtree, so a subview drawn outside this view's
    // bounds gets no touch there.
    if (!self.pointInside(point, event)) return nullptr;
    // The loop walks a copy, because overrides called on the way may change the subviews.
    const auto subviews = self.subviews_;
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
      // Moves the point into the subview's coordinates: (30, 50) over a subview at (20, 40) with
      // bounds origin (0, 100) becomes (10, 110).
      const CGPoint inner{point.x - (*it)->frame_.origin.x + (*it)->boundsOrigin_.x,
                          point.y - (*it)->frame_.origin.y + (*it)->boundsOrigin_.y};
      if (auto hit = (*it)->hitTest(inner, event)) return hit;
    }
    return self.self();
  });
  // A root view answers its controller, any other view its superview.
  builder.method("nextResponder", [](UIView& self) -> Id {
    if (auto controller = self.viewController_.lock()) return controller;
    return self.superview();
  });
  builder.method("accessibilityLabel", [](UIView& self) { return self.accessibilityLabel_; });
  builder.method("addSubview:", [](UIView& self, const Id& subview) {
    auto view = std::dynamic_pointer_cast<UIView>(subview);
    if (!view || view.get() == &self) return;
    // The index is past the end on purpose; insertSubview() clamps it after removing the view from
    // its old place, so the view ends up front-most.
    self.insertSubview(view, self.subviews_.size() + 1);
  });
  builder.method("description", [](UIView& self) {
    const CGRect f = self.frame_;
    char text[160];
    // %g drops trailing zeros, so a width of 320.0 prints as 320.
    std::snprintf(text, sizeof text, "; frame = (%g %g; %g %g); layer = <", f.origin.x, f.origin.y,
                  f.size.width, f.size.height);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&self));
    return "<" + std::string(class_getName(object_getClass(&self))) + ": " + address + text +
           self.layerClassName_ + ": " + address + ">>";
  });
}

std::shared_ptr<UIWindow> UIView::window() const {
  // Climbs to the view without a superview; the cast then gives null unless that root is a window.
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
    // Each step turns a view's coordinates into its superview's. A view at (10, 20) inside one at
    // (0, 64) with bounds origin (0, 100), itself in a window, adds up to (10, -16).
    origin.x += view->frame().origin.x - view->bounds().origin.x;
    origin.y += view->frame().origin.y - view->bounds().origin.y;
    // Holds the view that the raw pointer is about to refer to, since `parent` is reassigned by
    // the next step.
    keep = parent;
    view = keep.get();
  }
  return origin;
}

}  // namespace

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
  // Both origins are measured from the root, so adding one and subtracting the other passes
  // through root coordinates. This holds only when both views share a root; a null view counts as
  // the root itself.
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
  // Only the origin moves; the size is the same in both views because transforms take no part in
  // the conversion.
  return CGRect{convertPointToView(rect.origin, view), rect.size};
}

void UIView::insertSubview(const std::shared_ptr<UIView>& view, std::size_t index) {
  // Refusing an ancestor of this view prevents a cycle, in which the superview walks would not end
  // and the views would own each other.
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  // Holds the view while its old superview lets go of it; `view` may itself refer to an element of
  // that list.
  auto keep = view;
  keep->removeFromSuperview();
  // Clamped after the removal, which may have shortened this same list: moving A to index 3 in [A,
  // B, C] leaves [B, C], so the index becomes 2.
  index = std::min(index, subviews_.size());
  // The layer goes just behind the layer of the subview that will be in front of it, or in
  // front of every sublayer when the view goes in front.
  std::size_t layerIndex = layer_ ? layer_->sublayers().size() : 0;
  if (index < subviews_.size() && layer_) {
    const auto& above = subviews_[index]->layer_;
    const auto& sublayers = layer_->sublayers();
    // The layer is found by identity, not by the subview index, because the two lists can differ,
    // for instance when a layer has sublayers that back no view.
    for (std::size_t i = 0; i < sublayers.size(); ++i) {
      if (sublayers[i] == above) layerIndex = i;
    }
  }
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->superview_ = std::static_pointer_cast<UIView>(self());
  if (layer_ && keep->layer_) layer_->insertSublayer(keep->layer_, layerIndex);
}

void UIView::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  std::erase_if(parent->subviews_, [this](const std::shared_ptr<UIView>& v) { return v.get() == this; });
  superview_.reset();
  if (layer_) layer_->removeFromSuperlayer();
}

void UIView::setFrame(CGRect frame) {
  frame_ = frame;
  if (layer_) layer_->setFrame(frame);
  boundsDidChange();
}

void UIView::setBounds(CGRect bounds) {
  // The size is stored first, so boundsDidChange(), called through setBoundsOrigin(), runs once
  // and sees both new values.
  boundsSize_ = bounds.size;
  setBoundsOrigin(bounds.origin);
}

void UIView::setBoundsOrigin(CGPoint origin) {
  boundsOrigin_ = origin;
  if (layer_) layer_->setBoundsOrigin(origin);
  boundsDidChange();
}

void UIView::setHidden(bool hidden) {
  // The view keeps its own copy because hit testing reads it and the layer may not exist yet.
  hidden_ = hidden;
  if (layer_) layer_->setHidden(hidden);
}

void UIView::setAlpha(double alpha) {
  alpha_ = alpha;
  if (layer_) layer_->setOpacity(alpha);
}

bool UIView::isDescendantOfView(const UIView* view) const {
  if (view == nullptr) return false;
  if (view == this) return true;
  for (auto parent = superview(); parent; parent = parent->superview()) {
    if (parent.get() == view) return true;
  }
  return false;
}

std::shared_ptr<UIView> UIView::hitTest(CGPoint point, const Id& event) const {
  return std::dynamic_pointer_cast<UIView>(
      send<Id>(QVX_SEL("hitTest:withEvent:"), point, event));
}

void UIView::setLayerClassName(std::string name) {
  Class* cls = name == "CALayer" ? CALayer::staticClass() : CALayer::classNamed(name);
  // An unknown layer class leaves the current layer and the stored name as they were.
  if (cls == nullptr) return;
  layerClassName_ = std::move(name);
  auto layer = CALayer::make(cls);
  layer->setDelegate(self());
  layer->setFrame(frame_);
  layer->setBoundsOrigin(boundsOrigin_);
  layer->setHidden(hidden_);
  layer->setOpacity(alpha_);
  if (auto old = layer_) {
    // Iterates over a copy, so that moving sublayers to the new layer cannot disturb the loop.
    for (const auto& sublayer : std::vector(old->sublayers())) layer->addSublayer(sublayer);
    if (auto parent = old->superlayer()) {
      const auto& siblings = parent->sublayers();
      // The position is taken before the removal and used after it: with the old layer second
      // among three, the new one goes in at index 1, between the same neighbours.
      const auto at = std::find(siblings.begin(), siblings.end(), old) - siblings.begin();
      old->removeFromSuperlayer();
      parent->insertSublayer(layer, static_cast<std::size_t>(at));
    }
  }
  layer_ = std::move(layer);
}

Class* privateUIKitClass(const std::string& name, Class* superclass) {
  static std::mutex mutex;
  // The lock covers both the lookup and the registration, so two threads asking for the same name
  // through this function cannot both register it. An existing class is returned as it is,
  // whatever `superclass` says.
  std::lock_guard lock(mutex);
  if (Class* cls = NSClassFromString(name)) return cls;
  rt::ClassDefinition def;
  def.name = name;
  def.superclass = superclass;
  def.image = kUIKitImagePath;
  return rt::registerClass(std::move(def));
}

Class* privateViewClass(const std::string& name) {
  return privateUIKitClass(name, UIView::staticClass());
}

std::shared_ptr<UIView> UIView::make(CGRect frame) {
  // The explicit template argument selects the overload that takes a class; a plain call with the
  // frame alone would come back to this function.
  return make<UIView>(staticClass(), frame);
}

}  // namespace platform
