#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "platform/runtime/object.h"

namespace qvx::request_object_tagging {

// The request tagging operations on a request object (NSURLRequest or NSMutableURLRequest): a
// mutable request is changed in place, an immutable one is refused as the tagging calls do.
void doubleTagCleanup(const platform::Id& request);
void tagRequest(const platform::Id& request, QVXTagOutValues* out, std::optional<int64_t> threadId);
void setTraceInfo(const platform::Id& request);
// Sets (none: removes) the request tag header of a mutable request.
void setTagHeader(const platform::Id& request, const std::optional<std::string>& tag);
std::optional<std::string> headerValue(const platform::Id& request, const std::string& field);
// The URL's absolute text, "" without one.
std::string urlText(const platform::Id& request);

}  // namespace qvx::request_object_tagging
