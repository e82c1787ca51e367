#pragma once

#include <memory>

#include "platform/uikit/ui_view.h"

namespace platform {

// A web view (class "WKWebView"), so far a bare view.
class WKWebView : public UIView {
  QVX_OBJECT(WKWebView)
 public:
  static std::shared_ptr<WKWebView> make(CGRect frame = {}) {
    return UIView::make<WKWebView>(staticClass(), frame);
  }

 protected:
  WKWebView() = default;
};

}  // namespace platform
