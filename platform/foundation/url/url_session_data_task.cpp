// "NSURLSessionDataTask": the answer's body goes to the completion handler or the delegate.

#include "platform/foundation/url/url_session_internal.h"

namespace platform {

QVX_DEFINE_CLASS(NSURLSessionDataTask, "NSURLSessionDataTask", NSURLSessionTask) {
  // A method replaced here reaches data tasks and the upload tasks that inherit it, but not
  // download tasks, which have their own entry.
  builder.method("resume",
                 [](NSURLSessionDataTask& self) { superSend<void>(self, QVX_SEL("resume")); });
}

Id url_session_detail::dataTask(NSURLSession& self, std::shared_ptr<NSURLRequestObject> request,
                                NSURLSessionDataCompletion completion) {
  auto task = newTask<NSURLSessionDataTask>(self, URLSessionEngine::engineOf(self),
                                            std::move(request), TaskKind::data);
  // Storing the handler after creation is early enough because a new task stays suspended until
  // `resume`; an empty one leaves response and data to the delegate.
  URLSessionEngine::stateOf(*task)->dataCompletion = std::move(completion);
  return task;
}

}  // namespace platform
