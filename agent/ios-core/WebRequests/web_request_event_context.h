#pragma once

#include <memory>

namespace qvx {

// What accompanies a web request event into the web request modifiers: the request, the response,
// its body and the error. The event pipeline passes it through untouched; its contents belong to
// the web request instrumentation.
class WebRequestEventContext {
 public:
  virtual ~WebRequestEventContext() = default;
};

}  // namespace qvx
