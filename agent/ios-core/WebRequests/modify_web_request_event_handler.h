#pragma once

#include <functional>
#include <optional>
#include <string>

#include "agent/ios-core/WebRequests/web_request_event_context.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// An app's web request modifier: the attributes and the request's context in, the changed
// attributes (or nothing to discard the event) out.
using WebRequestEventModifier = std::function<std::optional<platform::ValueDict>(
    const platform::ValueDict&, const WebRequestEventContext*)>;

// The app's web request modifiers, run after the general ones on web request events.
class ModifyWebRequestEventHandlerProtocol {
 public:
  virtual ~ModifyWebRequestEventHandlerProtocol() = default;
  virtual std::string setHandler(WebRequestEventModifier handler) = 0;
  virtual std::optional<platform::ValueDict> modify(const platform::ValueDict& event,
                                                    const WebRequestEventContext* context) = 0;
  virtual void removeHandler(const std::string& identifier) = 0;
};

// Stands in until the web request instrumentation provides the handler: keeps no modifier and
// returns the attributes unchanged.
class ModifyWebRequestEventHandlerPlaceholder final : public ModifyWebRequestEventHandlerProtocol {
 public:
  std::string setHandler(WebRequestEventModifier) override { return {}; }
  std::optional<platform::ValueDict> modify(const platform::ValueDict& event,
                                            const WebRequestEventContext*) override {
    return event;
  }
  void removeHandler(const std::string&) override {}
};

}  // namespace qvx
