// The instrumentor's second half: what the hooks report of a tagged request, and its event.
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"

namespace qvx {

struct WebRequestInstrumentor::InstrumentedRequest {};

void WebRequestInstrumentor::taskResumedForRequest(const std::string&) {}
void WebRequestInstrumentor::didReceiveData(URLSessionSwizzlerProtocol*, const platform::Bytes&,
                                            const TaskRef&) {}
void WebRequestInstrumentor::didFinishWithError(URLSessionSwizzlerProtocol*,
                                                const std::optional<platform::NSError>&,
                                                const TaskRef&) {}
void WebRequestInstrumentor::didReceiveResponse(URLSessionSwizzlerProtocol*,
                                                const platform::NSHTTPURLResponseRef&,
                                                const TaskRef&) {}
void WebRequestInstrumentor::receive(const platform::NSURLSessionTaskMetrics&, const TaskRef&) {}

}  // namespace qvx
