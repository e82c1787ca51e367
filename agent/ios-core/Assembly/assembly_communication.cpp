// The event requests: the URL session, request dispatch, the connection factory, retries and the
// send path.
#include <memory>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/URLSession/default_url_session_provider.h"

namespace qvx {

std::shared_ptr<URLSessionProvider> Assembly::getURLSessionProvider() {
  return SingletonScopeContainer::getOrRegister<URLSessionProvider>(
      [this]() -> std::shared_ptr<URLSessionProvider> {
        auto logger = getLogger();
        return std::make_shared<DefaultURLSessionProvider>(
            Dispatching::serial("com.quorvane.communication.defaulturlsessionprovider"),
            std::move(logger));
      });
}

}  // namespace qvx
