/*
 * Gives the hooks access to URL session tasks that they hold as plain object references. The
 * readers cast through taskOf and answer empty, null or 0 for an object that is not a task, so
 * callers need no type test of their own. setDelegate does not cast but sends the message to
 * whatever object it gets.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_task_access.h"

#include <memory>

#include "platform/foundation/url/url_request_objects.h"
#include "platform/foundation/url/url_session.h"

namespace qvx::session_task {

using platform::Id;
using platform::NSURLSessionTask;

namespace {
std::shared_ptr<NSURLSessionTask> taskOf(const Id& task) {
  return std::dynamic_pointer_cast<NSURLSessionTask>(task);
}
}  // namespace

Id originalRequest(const Id& task) {
  const auto t = taskOf(task);
  return t ? Id(t->originalRequest()) : Id();
}

Id currentRequest(const Id& task) {
  const auto t = taskOf(task);
  return t ? Id(t->currentRequest()) : Id();
}

platform::NSHTTPURLResponseRef response(const Id& task) {
  const auto t = taskOf(task);
  return t ? t->response() : nullptr;
}

std::optional<platform::NSError> error(const Id& task) {
  const auto t = taskOf(task);
  return t ? t->error() : std::nullopt;
}

int64_t countOfBytesReceived(const Id& task) {
  const auto t = taskOf(task);
  return t ? t->countOfBytesReceived() : 0;
}

Id delegate(const Id& task) {
  const auto t = taskOf(task);
  return t ? t->delegate() : Id();
}

void setDelegate(const Id& task, const Id& delegate) {
  platform::msgSend<void>(task, QVX_SEL("setDelegate:"), delegate);
}

bool isBackgroundSession(const Id& session) {
  // An object that is not an NSURLSession counts as not being a background session, and
  // processNewTask then goes on to insert its empty delegate.
  const auto s = std::dynamic_pointer_cast<platform::NSURLSession>(session);
  return s && s->configuration().identifier.has_value();
}

}  // namespace qvx::session_task
