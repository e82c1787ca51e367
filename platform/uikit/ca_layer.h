#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/uikit/cg_geometry.h"

namespace platform {

class CGContext;
class UIColor;
class UIImage;

// The media clock: the platform clock's machine time in seconds (the manual clock drives it).
double CACurrentMediaTime();

// A layer: a rectangle in a tree of layers, drawn back to front in `sublayers` order. A view's
// backing layer has the view as its delegate and follows the view's frame, visibility, alpha and
// place in the view tree. Main thread only.
class CALayer : public NSObject {
  QVX_OBJECT(CALayer)
 public:
  // A layer of this class or of subclass `cls`.
  static std::shared_ptr<CALayer> make(Class* cls = nullptr);
  // The layer class registered under `name`; a plain subclass of CALayer is registered on first
  // use when no class has that name (so "ImageLayer" or "SwiftUI.ImageLayer" can be asked for).
  // Null when `name` names a class that is no layer class.
  static Class* classNamed(const std::string& name);

  // Back to front; the superlayer is held weakly.
  const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<CALayer> superlayer() const { return superlayer_.lock(); }
  // Appends (moving the layer away from its old superlayer).
  void addSublayer(const std::shared_ptr<CALayer>& layer);
  // Inserts at `index` (clamped to the end).
  void insertSublayer(const std::shared_ptr<CALayer>& layer, std::size_t index);
  void removeFromSuperlayer();

  // Held weakly: for a view's backing layer, the view.
  Id delegate() const { return delegate_.lock(); }
  void setDelegate(const Id& delegate) { delegate_ = delegate; }

  double opacity() const { return opacity_; }
  void setOpacity(double opacity) { opacity_ = opacity; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // Placed by its frame in its superlayer; its bounds have the frame's size and start at the
  // bounds origin, (0, 0) unless set: the point of its own coordinates drawn at the frame's
  // top-left corner (a scroll view's layer has its content offset there).
  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame) { frame_ = frame; }
  CGRect bounds() const { return CGRect{boundsOrigin_, frame_.size}; }
  void setBoundsOrigin(CGPoint origin) { boundsOrigin_ = origin; }
  // convertRect:toLayer: with no layer: the rectangle in the coordinates of the root of the
  // superlayer chain (the window's layer for a layer on screen).
  CGRect convertRectToRootLayer(CGRect rect) const;

  // Drawn by the renderer: the background, the contents scaled to the bounds, then the sublayers,
  // then the border inside the bounds.
  std::shared_ptr<UIColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<UIColor> color) { backgroundColor_ = std::move(color); }
  std::shared_ptr<UIImage> contents() const { return contents_; }
  void setContents(std::shared_ptr<UIImage> image) { contents_ = std::move(image); }
  std::shared_ptr<UIColor> borderColor() const { return borderColor_; }
  void setBorderColor(std::shared_ptr<UIColor> color) { borderColor_ = std::move(color); }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width) { borderWidth_ = width; }

  // renderInContext:: draws the layer tree into `context`, the layer's bounds at the origin (see
  // UIView::drawViewHierarchyInRect). Layers of the class unrenderedLayerClass() are left out,
  // with their sublayers, so tests can tell this path from the view path.
  void renderInContext(CGContext& context) const;

  // layoutSublayers (runtime): the layout pass of the layer; counted. The layout driver may run it
  // on any thread.
  void layoutSublayers() { send<void>(QVX_SEL("layoutSublayers")); }
  std::int64_t layoutCount() const { return layoutCount_.load(); }

 protected:
  CALayer() = default;

 private:
  std::vector<std::shared_ptr<CALayer>> sublayers_;
  std::atomic<std::int64_t> layoutCount_{0};
  std::weak_ptr<CALayer> superlayer_;
  std::weak_ptr<Object> delegate_;
  double opacity_ = 1.0;
  bool hidden_ = false;
  CGRect frame_;
  CGPoint boundsOrigin_;
  std::shared_ptr<UIColor> backgroundColor_;
  std::shared_ptr<UIImage> contents_;
  std::shared_ptr<UIColor> borderColor_;
  double borderWidth_ = 0;
};

// A layer class ("QVXUnrenderedTestLayer") that renderInContext: leaves out and the view path
// draws.
Class* unrenderedLayerClass();

}  // namespace platform
