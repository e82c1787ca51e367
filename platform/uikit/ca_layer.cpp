/*
 * Maintains the layer tree: parents own their sublayers, children point back weakly, and
 * insertSublayer and removeFromSuperlayer change both sides together. Coordinates are converted by
 * walking the superlayer links up to the root.
 */
#include "platform/uikit/ca_layer.h"

#include <algorithm>

#include "platform/time/clock.h"
#include "platform/uikit/ui_view.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

QVX_DEFINE_CLASS(CALayer, "CALayer", NSObject) {
  builder.image(kUIKitImagePath);
  builder.method("layoutSublayers", [](CALayer& self) { self.layoutCount_.fetch_add(1); });
}

double CACurrentMediaTime() { return machTimeToSeconds(machTimeNow()); }

std::shared_ptr<CALayer> CALayer::make(Class* cls) { return create<CALayer>(cls); }

Class* CALayer::classNamed(const std::string& name) {
  Class* cls = privateUIKitClass(name, staticClass());
  // A class found under this name may be unrelated, so its superclass chain must reach CALayer
  // before it is returned.
  for (Class* c = cls; c != nullptr; c = class_getSuperclass(c)) {
    if (c == staticClass()) return cls;
  }
  return nullptr;
}

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) {
  insertSublayer(layer, sublayers_.size());
}

void CALayer::insertSublayer(const std::shared_ptr<CALayer>& layer, std::size_t index) {
  if (!layer || layer.get() == this) return;
  // The argument may refer to the very element that removal erases from the old parent's list, so
  // a copy keeps the layer alive.
  auto keep = layer;
  keep->removeFromSuperlayer();
  // Clamped after the removal, which may have shortened this same list: moving A to index 3 in A,
  // B, C gives B, C, A.
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->superlayer_ = std::static_pointer_cast<CALayer>(self());
}

void CALayer::removeFromSuperlayer() {
  auto parent = superlayer_.lock();
  if (!parent) return;
  std::erase_if(parent->sublayers_,
                [this](const std::shared_ptr<CALayer>& l) { return l.get() == this; });
  superlayer_.reset();
}

CGRect CALayer::convertRectToRootLayer(CGRect rect) const {
  const CALayer* layer = this;
  std::shared_ptr<CALayer> keep;
  for (auto parent = layer->superlayer(); parent; parent = layer->superlayer()) {
    // With frame x 10 and bounds origin x 30, a rectangle at x 50 lands at 30 in the superlayer.
    // The root's own frame is not applied.
    rect.origin.x += layer->frame_.origin.x - layer->boundsOrigin_.x;
    rect.origin.y += layer->frame_.origin.y - layer->boundsOrigin_.y;
    keep = parent;
    layer = keep.get();
  }
  return rect;
}

}  // namespace platform
