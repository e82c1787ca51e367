#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/WebRequests/web_request_event_context.h"
#include "platform/foundation/url/url_connection.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/ns_object.h"

namespace qvx {

// What a web request event of a URL connection hands to the web request modifiers: the request,
// the response, the response body and the error (each may be absent).
class QVXWebRequestEventContext final : public WebRequestEventContext {
 public:
  QVXWebRequestEventContext(platform::Id request, platform::Id response,
                            std::optional<platform::Bytes> responseBody,
                            std::optional<platform::NSError> error)
      : WebRequestEventContext(requestValue(request), responseValue(response), responseBody,
                               errorValue(error)),
        request(std::move(request)),
        response(std::move(response)),
        responseBody(std::move(responseBody)),
        error(std::move(error)) {}
  platform::Id request;
  platform::Id response;
  std::optional<platform::Bytes> responseBody;
  std::optional<platform::NSError> error;

 private:
  // The core module's modifiers read plain values of the same request, response and error.
  static platform::NSMutableURLRequest requestValue(const platform::Id& object) {
    auto requestObject = std::dynamic_pointer_cast<platform::NSURLRequestObject>(object);
    return requestObject ? requestObject->value() : platform::NSMutableURLRequest(platform::URL());
  }
  static platform::NSHTTPURLResponseRef responseValue(const platform::Id& object) {
    auto responseObject = std::dynamic_pointer_cast<platform::NSHTTPURLResponseObject>(object);
    return responseObject ? responseObject->response() : nullptr;
  }
  static std::shared_ptr<const WebRequestError> errorValue(
      const std::optional<platform::NSError>& error) {
    if (!error) return nullptr;
    return std::make_shared<const WebRequestError>(
        WebRequestError{error->domain(), error->code(), error->localizedDescription()});
  }
};

// Timing of requests sent through URL connections. `install` exchanges the connection's sends,
// creators, `start` and `cancel`; a request that the request tagging prepared (it carries a parent
// tag id) is tagged, timed, counted and reported once as a web request measurement and, while the
// event pipeline takes events, as a web request event. Other requests pass through. Connections
// reporting to a delegate end in the delegate hooks (the app's delegate class is hooked, or the
// shared delegate, an instance of this class, stands in for a missing one).
//
// One recursive lock (`tagLock`) guards the reading and changing of annotations; the sends and
// creators hold it across the platform call, where the platform may reach another hooked method.
class QVXURLConnectionTiming : public platform::NSObject {
  QVX_OBJECT(QVXURLConnectionTiming)
 public:
  // Exchanges the seven methods (each once for the process). A second call keeps the lock and the
  // shared delegate.
  static void install();
  // The domain text of a request URL: "" for filter id 4; else scheme, host, the port when asked
  // for and the path without one trailing "/" (user, password, query and fragment dropped). A text
  // that is no URL with a scheme and host is returned as it is.
  static std::string buildDomainName(const std::string& url, std::optional<int32_t> filterId,
                                     bool includePort);
  // Hooks the four delegate callbacks of the delegate's class (once per class and callback).
  static void swapURLConnectionDelegateClass(const platform::Id& delegate);

  static std::recursive_mutex& tagLock();
  static std::shared_ptr<QVXURLConnectionTiming> delegateInstance();

 protected:
  QVXURLConnectionTiming() = default;
};

}  // namespace qvx
