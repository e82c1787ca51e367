#pragma once

#include <memory>

#include "agent/ios-core/Communication/url_session_provider.h"
#include "agent/ios-core/Dispatching/dispatching.h"

namespace qvx {

class LoggerProtocol;

// Starts with the platform's shared session. A replacement serves the requests dispatched after
// it; tasks already made keep their session, and the old session is neither invalidated nor
// cancelled. Reads and writes run on "com.quorvane.communication.defaulturlsessionprovider".
class DefaultURLSessionProvider final : public URLSessionProvider {
 public:
  DefaultURLSessionProvider(Dispatching queue, std::shared_ptr<LoggerProtocol> logger);

  std::shared_ptr<platform::NSURLSession> session() const override;
  void setSession(std::shared_ptr<platform::NSURLSession> session) override;
  void setSessionObjc(std::shared_ptr<platform::NSURLSession> newSession) override;

 private:
  std::shared_ptr<platform::NSURLSession> internalSession_;  // on queue_
  Dispatching queue_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
