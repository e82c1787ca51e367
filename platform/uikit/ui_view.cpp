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
}

std::shared_ptr<UIView> UIView::make(CGRect frame) {
  return make<UIView>(staticClass(), frame);
}

}  // namespace platform
