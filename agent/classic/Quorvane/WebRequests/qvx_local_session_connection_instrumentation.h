#pragma once

#include <optional>

#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/runtime.h"

namespace qvx {

// Hooks on the two places every URL session task passes: the task's `resume` (adopts a tagged task
// that no factory hook saw, stamps every task's start time) and the private per-task connection
// ("__NSCFURLLocalSessionConnection"), whose response (below system 16.0) and end report the
// tasks marked at `resume`. Each hook replaces the method's implementation with a block that runs
// its work and then the previous implementation; they are installed once for the process.
class QVXLocalSessionConnectionInstrumentation {
 public:
  static void install();
  static void swizzleResume();
  static void swizzleLocalSessionConnection();
  static void swizzleDidReceiveResponse(platform::Class* connectionClass);
  static void swizzleDidFinishWithError(platform::Class* connectionClass);
  static void createWebRequestEvent(const platform::Id& connection,
                                    const platform::NSHTTPURLResponseRef& response,
                                    const std::optional<platform::NSError>& error);
  // The simulated system is older than 16.0.
  static bool preIOS16();
  static bool isSupportedTask(const platform::Id& task);
};

}  // namespace qvx
