/*
 * Registers the bridge view's class with the runtime and gives both UIKit initialisers a body that
 * empties the string fields before passing on to UIView. Instances come from make(), and
 * DataBridgeView::updateUIView fills the fields afterwards.
 */
#include "agent/ios-core/Context/data_bridge_ui_view.h"

namespace qvx {

QVX_DEFINE_CLASS(DataBridgeUIView, "DataBridgeUIView", platform::UIView) {
  builder.method("initWithFrame:", [](DataBridgeUIView& self, platform::CGRect frame) {
    self.clearFields();
    // Dispatch starts at UIView, the superclass, so this override does not call itself again.
    return platform::msgSendSuper<platform::Id>(platform::UIView::staticClass(), &self,
                                                QVX_SEL("initWithFrame:"), frame);
  });
  builder.method("initWithCoder:", [](DataBridgeUIView& self, const platform::Id& coder) {
    self.clearFields();
    return platform::msgSendSuper<platform::Id>(platform::UIView::staticClass(), &self,
                                                QVX_SEL("initWithCoder:"), coder);
  });
}

std::shared_ptr<DataBridgeUIView> DataBridgeUIView::make() {
  return platform::UIView::make<DataBridgeUIView>(staticClass());
}

void DataBridgeUIView::clearFields() {
  pathInfo.reset();
  component.reset();
  responderPathInfo.reset();
  responderComponent.reset();
  name.reset();
  responderName.reset();
  accessibilityId.reset();
}

}  // namespace qvx
