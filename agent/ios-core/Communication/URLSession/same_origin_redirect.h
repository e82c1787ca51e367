#pragma once

#include "platform/foundation/system/url.h"
#include "platform/foundation/url/url_session.h"
#include "platform/runtime/class_builder.h"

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

// Gives a delegate class being defined that redirect method, answered by answerSameOriginRedirect.
template <class T>
void addSameOriginRedirectMethod(platform::ClassBuilder<T>& builder) {
  builder.method(platform::url_session_delegate::WillPerformHTTPRedirection::selector,
                 [](T&, platform::Id, platform::Id task, platform::NSHTTPURLResponseRef,
                    platform::Id newRequest, platform::NSURLSessionRedirectCompletion completion) {
                   answerSameOriginRedirect(task, newRequest, completion);
                 });
}

}  // namespace qvx
