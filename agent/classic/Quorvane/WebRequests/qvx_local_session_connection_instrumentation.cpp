/*
 * Hooks the resume of URL session tasks and the response and end callbacks of the private per-task
 * connection, so that requests get reported. The resume hook runs first: it adopts tagged tasks,
 * marks those to be reported here and stamps the start time. The connection hooks later fetch the
 * task from the connection and report it only when it carries that mark. The mark on the task is
 * thus the only state the two sides share. Each hook does its own work before it calls the
 * implementation it replaced.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_local_session_connection_instrumentation.h"

#include <mutex>
#include <string>

#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_instrumentation.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_internal.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_task_access.h"
#include "platform/foundation/url/url_local_session_connection.h"

namespace qvx {

using platform::Class;
using platform::Id;
using platform::NSError;
using platform::NSHTTPURLResponseRef;
using platform::Object;
using platform::Sel;
namespace ann = request_annotations;
namespace sann = session_annotations;

namespace {

void processInResume(const Id& task) {
  if (!QVXLocalSessionConnectionInstrumentation::isSupportedTask(task)) return;
  const Id request = session_task::currentRequest(task);
  // Adopts a task that has neither a request id nor a parent tag id while its current request has
  // a request id: the request was tagged, but nothing has carried the tag over to the task. A task
  // with either annotation is left as it is.
  const bool adopt = !ann::has(task, ann::requestIdKey) && !ann::has(task, ann::parentTagIdKey) &&
                     request && ann::has(request, ann::requestIdKey);
  if (adopt) {
    QVXURLSessionInstrumentation::processNewTask(task, nullptr, request, std::nullopt);
  }
  // Before system 16.0 each supported task is marked, from 16.0 on only an adopted one. Only the
  // presence of the mark is tested, in createWebRequestEvent, so its text does not matter.
  if (adopt || QVXLocalSessionConnectionInstrumentation::preIOS16()) {
    ann::set(task, sann::taskProcessedInResume, std::optional(std::string()));
  }
  session_detail::stampStart(task);
}

// Replaces the class's own implementation of `selector` with `make(previous)`; nothing when the
// class does not implement it.
template <class Make>
void replace(Class* cls, const char* selector, Make make) {
  if (cls == nullptr) return;
  const Sel sel = Sel::named(selector);
  platform::Method* method = platform::class_getInstanceMethod(cls, sel);
  if (method == nullptr) return;
  // Read before the new implementation is set; read afterwards, it would be the block itself,
  // which would then call itself without end.
  const platform::Imp previous = platform::method_getImplementation(method);
  platform::method_setImplementation(method,
                                     platform::imp_implementationWithBlock(make(previous, sel)));
}

}  // namespace

void QVXLocalSessionConnectionInstrumentation::install() {
  // The blocks call the implementation they replaced: installing twice would run the work twice.
  static std::once_flag once;
  // The flag guards this entry only. The swizzle functions have no guard of their own, so calling
  // one directly as well would wrap its hook around itself.
  std::call_once(once, [] {
    swizzleResume();
    swizzleLocalSessionConnection();
  });
}

void QVXLocalSessionConnectionInstrumentation::swizzleResume() {
  replace(platform::NSClassFromString("NSURLSessionTask"), "resume",
          [](platform::Imp previous, Sel sel) {
            return platform::makeBlock([previous, sel](Object& self) {
              // Runs before the previous implementation, so the mark and the start time are on the
              // task before it is resumed.
              session_detail::guarded("resume", [&self] { processInResume(self.self()); });
              platform::callImplementation<void>(previous, &self, sel);
            });
          });
}

void QVXLocalSessionConnectionInstrumentation::swizzleLocalSessionConnection() {
  Class* cls = platform::NSClassFromString(platform::URLLocalSessionConnection::kClassName);
  if (cls == nullptr) return;
  swizzleDidReceiveResponse(cls);
  swizzleDidFinishWithError(cls);
}

void QVXLocalSessionConnectionInstrumentation::swizzleDidReceiveResponse(Class* cls) {
  replace(cls, "_didReceiveResponse:sniff:rewrite:", [](platform::Imp previous, Sel sel) {
    return platform::makeBlock(
        [previous, sel](Object& self, NSHTTPURLResponseRef response, bool sniff, bool rewrite) {
          session_detail::guarded("_didReceiveResponse:sniff:rewrite:",
                                  [&] { createWebRequestEvent(self.self(), response, std::nullopt); });
          // The response is moved away here, so the event work, which captures it by reference,
          // has to come first.
          platform::callImplementation<void>(previous, &self, sel, std::move(response), sniff,
                                             rewrite);
        });
  });
}

void QVXLocalSessionConnectionInstrumentation::swizzleDidFinishWithError(Class* cls) {
  replace(cls, "_didFinishWithError:", [](platform::Imp previous, Sel sel) {
    return platform::makeBlock(
        [previous, sel](Object& self, std::optional<NSError> error) {
          // Reports without a response; an empty `error` means the task ended normally. As above,
          // the work must read `error` before it is moved into the previous implementation.
          session_detail::guarded("_didFinishWithError:",
                                  [&] { createWebRequestEvent(self.self(), nullptr, error); });
          platform::callImplementation<void>(previous, &self, sel, std::move(error));
        });
  });
}

void QVXLocalSessionConnectionInstrumentation::createWebRequestEvent(
    const Id& connection, const NSHTTPURLResponseRef& response,
    const std::optional<NSError>& error) {
  // The connection's class is private, so its task is read by key. Without a task or without the
  // mark from resume nothing is reported.
  const Id task = platform::msgSend<Id>(connection, QVX_SEL("valueForKey:"), std::string("task"));
  if (!task || !ann::has(task, sann::taskProcessedInResume)) return;
  QVXURLSessionInstrumentation::webRequestEventWithTask(task, response, error, std::nullopt);
}

bool QVXLocalSessionConnectionInstrumentation::preIOS16() {
  return !platform::urlLoadingUsesResponseWithoutRewrite();
}

bool QVXLocalSessionConnectionInstrumentation::isSupportedTask(const Id& task) {
  (void)task;
  return true;
}

}  // namespace qvx
