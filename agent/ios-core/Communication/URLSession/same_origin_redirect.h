#pragma once

#include "platform/foundation/system/url.h"
#include "platform/foundation/url/url_session.h"

namespace qvx {

// Whether two URLs share scheme, host (case-insensitive) and port (80 for http and 443 for https
// when absent).
bool isSameOrigin(const platform::URL& url, const platform::URL& other);

// The agent's own requests stay with the origin they were sent to: the answer of their delegates
// to `URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:` follows a redirect
// within the origin of the task's original request and refuses (nil) one to another scheme, host
// or port, so the task ends with the redirect answer and the road handles it as a failed request.
void answerSameOriginRedirect(const platform::Id& task, const platform::Id& newRequest,
                              const platform::NSURLSessionRedirectCompletion& completionHandler);

}  // namespace qvx
