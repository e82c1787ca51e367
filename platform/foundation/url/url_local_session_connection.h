#pragma once

// "__NSCFURLLocalSessionConnection": the object that drives one task's transfer. One per task,
// made when the task first starts. The loader sends its messages through the runtime on the
// transfer's own thread; each implementation records on the task and serves the app (delegate
// messages and the completion handler go to the delegate queue), so a replacement that runs its
// own work before calling the replaced implementation sees the task as it was before the event.
//
//   selector                           C++ arguments after the receiver
//   task                               answers the task (Id), also for valueForKey:"task"
//   _didReceiveResponse:sniff:         (NSHTTPURLResponseRef response, bool sniff)
//                                      sent when the simulated device's systemVersion is 16.0 or
//                                      later
//   _didReceiveResponse:sniff:rewrite: (NSHTTPURLResponseRef response, bool sniff, bool rewrite)
//                                      sent below 16.0
//   _didReceiveData:                   (Bytes data) once per chunk, in order
//   _didFinishWithError:               (std::optional<NSError> error) none on success; once, last
// Both response methods are implemented whatever the version; the loader picks by version at the
// time of the response. `sniff` and `rewrite` are false.

#include <memory>
#include <optional>

#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/ns_object.h"

namespace platform {

class NSURLSessionTask;
struct URLTaskState;

class URLLocalSessionConnection : public NSObject {
  QVX_OBJECT(URLLocalSessionConnection)
 public:
  static constexpr const char* kClassName = "__NSCFURLLocalSessionConnection";

  Id task() const { return send<Id>(QVX_SEL("task")); }

  // The loader's sends (through the runtime).
  void didReceiveResponse(const NSHTTPURLResponseRef& response);
  void didReceiveData(const Bytes& data);
  void didFinishWithError(const std::optional<NSError>& error);

 protected:
  URLLocalSessionConnection() = default;

 private:
  friend struct URLSessionEngine;
  std::shared_ptr<NSURLSessionTask> task_;
};

// True when the simulated device's systemVersion is 16.0 or later.
bool urlLoadingUsesResponseWithoutRewrite();

}  // namespace platform
