#pragma once

#include <memory>
#include <string>

#include "platform/foundation/system/url.h"
#include "platform/foundation/url/url_request.h"
#include "platform/foundation/url/url_session.h"
#include "platform/foundation/values/ns_error.h"

namespace qvx {

// A limit on the whole of one of the agent's own requests. The idle time-out of a request counts
// every byte as progress, and the session's limit on a whole task is days: a server that sends its
// headers and then a byte now and then would hold the request, and whatever waits for it, that
// long. Each road names its own limit (EventRoadLimits::requestDeadlineSeconds for the event
// pipeline, ReplayLimits::kRequestDeadlineSeconds for the replay's uploads).
//
// The data task of `request` on `session`, whose completion runs exactly once: with the task's own
// outcome, or, when the task has not ended `deadlineSeconds` after this call (platform clock), at
// the deadline with requestDeadlineError (on a global queue): the task is cancelled then, and what
// it reports after that reaches nobody. The caller sets the task up and resumes it at once.
std::shared_ptr<platform::NSURLSessionDataTask> dataTaskWithDeadline(
    platform::NSURLSession& session, const platform::NSURLRequest& request, double deadlineSeconds,
    platform::NSURLSessionDataCompletion completion);

// The transport error of a request its deadline ended: NSURLErrorDomain, NSURLErrorTimedOut, the
// request's URL as the failing URL, described as "The request did not end within <n> seconds".
platform::NSError requestDeadlineError(const platform::URL& url, double deadlineSeconds);

// Whether the error is a request ended by its deadline (not any other time-out).
bool isRequestDeadlineError(const platform::NSError& error);

// The one WARNING line of a request its deadline ended: "Request to <url> cancelled: " and the
// error's description.
std::string requestDeadlineText(const platform::URL& url, const platform::NSError& error);

}  // namespace qvx
