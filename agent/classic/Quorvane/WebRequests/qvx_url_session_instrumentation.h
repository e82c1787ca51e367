#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/ns_object.h"

namespace qvx {

// The task annotations of the URL session hooks, beside those of request_annotations.
namespace session_annotations {
extern const char urlSessionTypeKey;              // std::string: the factory that took a handler
extern const char urlSessionHasNoDelegateSetKey;  // marker: the task's session has no delegate
extern const char wrStartNotifiedKey;             // marker: the start went to the user actions
extern const char taskProcessedInResume;          // std::string "": measured by the connection
}  // namespace session_annotations

// The response and error a completion path hands on to the app.
struct ProcessedTaskParams {
  platform::NSHTTPURLResponseRef response;
  std::optional<platform::NSError> error;
};

// Timing of the app's URL session tasks. `install` exchanges the task factories of NSURLSession,
// the task's `resume` and `setDelegate:` and the two session factories with this class's twins;
// every new task takes the annotations of its request, a start time at `resume` and byte counters,
// and the first completion path (the app's handler, the delegate's completion, the local
// connection) that finds the task complete reports it once: a web request measurement, and a web
// request event while the event pipeline takes events.
//
// The delegate hooks (installed into each session and task delegate class, once per class and
// callback) count bytes, copy a data task's annotations to the download task it became, flush at
// the end of background events and report at the completion callback.
class QVXURLSessionInstrumentation : public platform::NSObject {
  QVX_OBJECT(QVXURLSessionInstrumentation)
 public:
  static void install();
  // Bit 0 installs every hook; each class and selector is exchanged once for the process.
  static void install(uint32_t mask);

  // Prepares a new task: annotations from `request` (else the task's current request), the shared
  // task delegate for a session without one, the creation method (`method`, or none).
  static void processNewTask(const platform::Id& task, const platform::Id& session,
                             const platform::Id& request, const std::optional<std::string>& method);
  static void setAssociatedObjectsTo(const platform::Id& task, const platform::Id& request);
  // Reports the task once; a call naming another factory than the task's is refused.
  static ProcessedTaskParams webRequestEventWithTask(const platform::Id& task,
                                                     platform::NSHTTPURLResponseRef response,
                                                     std::optional<platform::NSError> error,
                                                     const std::optional<std::string>& method);
  static bool responseAndErrorHasBeenProcessed(const platform::NSHTTPURLResponseRef& response,
                                               const std::optional<platform::NSError>& error);
  static ProcessedTaskParams processedParams(platform::NSHTTPURLResponseRef response,
                                             std::optional<platform::NSError> error,
                                             const platform::Id& task);
  // Hooks the seven session callbacks into the class that implements each for `delegate`;
  // `insert` adds the ones it does not implement.
  static void swizzleIntoURLSessionDelegate(const platform::Id& delegate, bool insert);

 protected:
  QVXURLSessionInstrumentation() = default;
};

// The empty task delegate set on tasks whose session has none; the delegate hooks fill its class.
class QVXURLSessionTaskDelegate : public platform::NSObject {
  QVX_OBJECT(QVXURLSessionTaskDelegate)
 public:
  static std::shared_ptr<QVXURLSessionTaskDelegate> sharedInstance();

 protected:
  QVXURLSessionTaskDelegate() = default;
};

}  // namespace qvx
