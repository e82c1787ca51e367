#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/uikit/ca_layer.h"
#include "platform/uikit/cg_geometry.h"
#include "platform/uikit/ui_responder.h"

namespace platform {

class CGContext;
class UIColor;
class UIWindow;

// A view's transform as the stand-in keeps it: a scale in x and in y (CGAffineTransformMakeScale).
struct CGAffineTransform {
  double a = 1;
  double d = 1;
  bool operator==(const CGAffineTransform&) const = default;
};
inline CGAffineTransform CGAffineTransformMakeScale(double sx, double sy) { return {sx, sy}; }
inline constexpr CGAffineTransform CGAffineTransformIdentity{};

// A rectangle on screen. Made through the runtime's initialisers (init, initWithFrame:,
// initWithCoder:), so a hook on them sees every view.
class UIView : public UIResponder {
  QVX_OBJECT(UIView)
 public:
  // alloc + initWithFrame: (runtime-dispatched).
  static std::shared_ptr<UIView> make(CGRect frame = {});
  // alloc + initWithFrame: of a subclass `cls`.
  template <class T = UIView>
  static std::shared_ptr<T> make(Class* cls, CGRect frame = {}) {
    return std::dynamic_pointer_cast<T>(
        msgSend<Id>(alloc<T>(cls), QVX_SEL("initWithFrame:"), frame));
  }

  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame);
  // The frame's size, unless a size was set apart from the frame (as under a transform; setting
  // the frame keeps it), at the bounds origin: (0, 0) unless set, the point of the view's own
  // coordinates shown at the frame's top-left corner (a scroll view's content offset). Subviews
  // are placed by their frames in these coordinates, so a bounds origin moves them, as drawn,
  // converted and hit-tested.
  CGRect bounds() const { return CGRect{boundsOrigin_, boundsSize_ ? *boundsSize_ : frame_.size}; }
  void setBounds(CGRect bounds);
  // Moves the bounds origin, keeping the bounds' size.
  void setBoundsOrigin(CGPoint origin);

  // The subviews, back to front (the last is front-most); the superview is held weakly.
  std::vector<std::shared_ptr<UIView>> subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }
  // Moves the view to the front of this view's subviews (away from its old superview); the
  // runtime method addSubview:.
  void addSubview(const std::shared_ptr<UIView>& view) {
    send<void>(QVX_SEL("addSubview:"), std::static_pointer_cast<Object>(view));
  }
  // Inserts at `index` of the subviews (clamped to the front).
  void insertSubview(const std::shared_ptr<UIView>& view, std::size_t index);
  void removeFromSuperview();
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  // 1.0 by default; the backing layer's opacity follows it.
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }
  // True for the view itself and for every view below it.
  bool isDescendantOfView(const UIView* view) const;
  // The backing layer, whose delegate is this view; its sublayers hold the subviews' layers in
  // the order of `subviews`.
  const std::shared_ptr<CALayer>& layer() const { return layer_; }
  // The runtime method hitTest:withEvent: (`point` in this view's coordinates; `event` may be
  // null): the front-most, deepest visible view under the point that takes touches, itself when
  // no subview does; null when this view is hidden, nearly transparent (alpha below 0.01), takes
  // no touches, or pointInside:withEvent: refuses the point.
  std::shared_ptr<UIView> hitTest(CGPoint point, const Id& event = nullptr) const;
  // The runtime method pointInside:withEvent:: the point lies in the bounds (minimum edges
  // inside, maximum edges outside).
  bool pointInside(CGPoint point, const Id& event = nullptr) const {
    return send<bool>(QVX_SEL("pointInside:withEvent:"), point, event);
  }
  // The window at the root of the superview chain; null when the root is no window.
  std::shared_ptr<UIWindow> window() const;
  // Conversions between this view's coordinates and another view's (null: the window's). Views
  // are placed by their frames in their superviews' bounds coordinates.
  CGPoint convertPointToView(CGPoint point, const UIView* view) const;
  CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
  CGRect convertRectToView(CGRect rect, const UIView* view) const;
  // None by default; any colour, clear included, counts as set.
  std::shared_ptr<UIColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<UIColor> color) { backgroundColor_ = std::move(color); }
  // Empty when none is set.
  const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
  void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  // isAccessibilityElement: false until set.
  bool isAccessibilityElement() const { return accessibilityElement_; }
  void setIsAccessibilityElement(bool element) { accessibilityElement_ = element; }
  // The class of the view's layer, named in its description ("CALayer" by default): the view gets
  // a new backing layer of that class (registered on first use), in place of the old one.
  void setLayerClassName(std::string name);
  // "<Class: 0x...; frame = (x y; w h); layer = <LayerClass: 0x...>>" (runtime description).
  std::string description() const { return send<std::string>(QVX_SEL("description")); }
  // The runtime message accessibilityLabel; empty when none is set.
  std::string accessibilityLabel() const { return send<std::string>(QVX_SEL("accessibilityLabel")); }
  void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
  // The controller whose root view this is (its next responder), held weakly.
  void setViewDelegate(const Id& controller) { viewController_ = controller; }
  // isOpaque: true by default.
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  // tintColor: the colour set on this view, else the superview's, else the system blue.
  std::shared_ptr<UIColor> tintColor() const;
  void setTintColor(std::shared_ptr<UIColor> color) { tintColor_ = std::move(color); }
  // The transform: a scale, identity by default. The renderer does not apply it.
  CGAffineTransform transform() const { return transform_; }
  void setTransform(CGAffineTransform transform) { transform_ = transform; }
  // drawViewHierarchyInRect:afterScreenUpdates:: draws the view and its subviews (through their
  // layers, each layer's class included) into the current image context, `rect` being where the
  // view's bounds go. False without a context. The renderer draws background colours, images of
  // image views, texts of labels, text fields and text views (a 5 x 7 pixel font, no
  // antialiasing), layer backgrounds, contents and borders, honouring hidden, alpha,
  // clipsToBounds and bounds origins (a scrolled view's content is drawn moved by its offset).
  bool drawViewHierarchyInRect(CGRect rect, bool afterScreenUpdates) const;

  // animateWithDuration:delay:options:animations:completion:: the animations set their values at
  // once; the completion (given true) runs on the main queue after delay + duration on the
  // platform clock.
  static void animateWithDuration(double duration, double delay, std::uint64_t options,
                                  const std::function<void()>& animations,
                                  std::function<void(bool)> completion);

 protected:
  UIView() = default;
  // Runs after every change of the frame or the bounds: a view whose subviews follow its size
  // lays them out here (the platform's autoresizing). Nothing by default.
  virtual void boundsDidChange() {}

 private:
  CGRect frame_;
  std::optional<CGSize> boundsSize_;
  CGPoint boundsOrigin_;
  std::vector<std::shared_ptr<UIView>> subviews_;
  Weak<UIView> superview_;
  Weak<Object> viewController_;
  bool hidden_ = false;
  double alpha_ = 1.0;
  bool clipsToBounds_ = false;
  std::shared_ptr<CALayer> layer_;
  std::string accessibilityLabel_;
  std::shared_ptr<UIColor> backgroundColor_;
  std::string accessibilityIdentifier_;
  bool userInteractionEnabled_ = true;
  bool accessibilityElement_ = false;
  std::string layerClassName_ = "CALayer";
  bool opaque_ = true;
  std::shared_ptr<UIColor> tintColor_;
  CGAffineTransform transform_;
};

// The class under `name`; when none exists yet, a class of the platform's own registered under it
// as a subclass of `superclass`.
Class* privateUIKitClass(const std::string& name, Class* superclass);

// A plain view class of the platform's own under `name` ("_UIBarBackground", ...), registered as
// a subclass of UIView on first use.
Class* privateViewClass(const std::string& name);

}  // namespace platform
