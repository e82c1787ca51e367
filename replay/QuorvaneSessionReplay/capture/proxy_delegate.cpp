#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"

#include "platform/runtime/associated_objects.h"

namespace qvx::replay {

namespace {
const char kProxyDelegateKey = 0;
}

QVX_DEFINE_CLASS(ProxyDelegate, "QuorvaneSessionReplay.ProxyDelegate", platform::NSObject) {
  (void)builder;
}

std::shared_ptr<ProxyDelegate> ProxyDelegate::make() {
  return platform::create<ProxyDelegate>();
}

std::shared_ptr<ProxyDelegate> ProxyDelegate::proxyDelegate(const platform::Id& view) {
  if (!view) return nullptr;
  return std::dynamic_pointer_cast<ProxyDelegate>(
      platform::objc_getAssociatedObject(view, &kProxyDelegateKey));
}

void ProxyDelegate::setProxyDelegate(const platform::Id& view,
                                     const std::shared_ptr<ProxyDelegate>& proxy) {
  if (!view) return;
  platform::objc_setAssociatedObject(view, &kProxyDelegateKey, proxy,
                                     platform::OBJC_ASSOCIATION_RETAIN);
}

}  // namespace qvx::replay
