#include "platform/uikit/ui_view.h"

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
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  if (!view || view.get() == this) return;
  view->removeFromSuperview();
  subviews_.push_back(view);
  view->superview_ = std::static_pointer_cast<UIView>(self());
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
