#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"
#include "platform/runtime/ns_object.h"

namespace qvx::replay {

// The part of the delegate proxy that holds the app's delegate (weakly, as the view would) and
// forwards to it what the proxy does not answer itself. A message the app's delegate does not
// answer is dropped with a zero result when one of the scroll, table, collection, navigation, web
// UI or map delegate protocols declares it; any other message raises as unrecognised.
class ProxyDelegateBase : public platform::NSObject {
  QVX_OBJECT(ProxyDelegateBase)
 public:
  platform::Id originalDelegate() const { return originalDelegate_.lock(); }
  void setOriginalDelegate(const platform::Id& delegate) { originalDelegate_ = delegate; }

 protected:
  ProxyDelegateBase() = default;

 private:
  platform::Weak<platform::Object> originalDelegate_;
};

// The delegate the replay puts in place on a scroll, map or web view. It passes every delegate
// message on to the app's delegate unchanged and hands the few the replay needs (scroll ends, map
// region changes, finished loads) to its `delegates` too, a table that holds the view's listeners
// weakly. It answers respondsToSelector: truthfully every time; a query that reaches the same
// proxy again on the same thread while it is answering (a delegate asking its proxy back) gets NO.
// Main thread.
class ProxyDelegate : public ProxyDelegateBase {
  QVX_OBJECT(ProxyDelegate)
 public:
  static std::shared_ptr<ProxyDelegate> make();

  qvx::ProxyEvents<platform::Object>& delegates() { return delegates_; }
  const qvx::ProxyEvents<platform::Object>& delegates() const { return delegates_; }

  // The proxy kept on `view` (UIView.proxyDelegate), or null when it has none.
  static std::shared_ptr<ProxyDelegate> proxyDelegate(const platform::Id& view);
  // Keeps `proxy` on `view` for the view's life; null removes it.
  static void setProxyDelegate(const platform::Id& view,
                               const std::shared_ptr<ProxyDelegate>& proxy);

 protected:
  ProxyDelegate() = default;

 private:
  qvx::ProxyEvents<platform::Object> delegates_;
};

}  // namespace qvx::replay
