#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/object.h"

namespace qvx::session_task {

// What the URL session hooks read of a task (any object: a non-task answers nothing).
platform::Id originalRequest(const platform::Id& task);
platform::Id currentRequest(const platform::Id& task);
platform::NSHTTPURLResponseRef response(const platform::Id& task);
std::optional<platform::NSError> error(const platform::Id& task);
int64_t countOfBytesReceived(const platform::Id& task);
platform::Id delegate(const platform::Id& task);
// Through the runtime (the delegate hook sees it).
void setDelegate(const platform::Id& task, const platform::Id& delegate);
// A session with a background configuration (an identifier).
bool isBackgroundSession(const platform::Id& session);

}  // namespace qvx::session_task
