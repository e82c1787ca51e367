#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"
#include "platform/runtime/ns_object.h"

namespace qvx::replay {

// The delegate proxy kept on a scroll, map or web view: the view's listeners go into its
// `delegates` table, which holds them weakly. A placeholder that the view hooks fill in later:
// the table and the view's slot are final, forwarding comes with the hooks.
class ProxyDelegate : public platform::NSObject {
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
