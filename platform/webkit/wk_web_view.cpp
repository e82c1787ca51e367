#include "platform/webkit/wk_web_view.h"

namespace platform {

QVX_DEFINE_CLASS(WKWebView, "WKWebView", UIView) {
  builder.image("/System/Library/Frameworks/WebKit.framework/WebKit");
}

}  // namespace platform
