#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Dispatching/dispatching.h"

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

class LoggerProtocol;

// The app's web request modifiers, run one at a time on their serial queue
// ("com.quorvane.modifywebrequesteventhandler.queue"). A modifier may register or remove
// modifiers (itself included): called from that queue the three operations act at once, and a
// walk goes over the list as it was when it began. A modifier that throws drops the event, with a
// warning naming its identifier.
class ModifyWebRequestEventHandler final : public ModifyWebRequestEventHandlerProtocol {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.modifywebrequesteventhandler.queue";

  ModifyWebRequestEventHandler(Dispatching dispatchQueue, std::shared_ptr<LoggerProtocol> logger);

  // Returns the new modifier's identifier: a fresh upper-case UUID text.
  std::string setHandler(WebRequestEventModifier handler) override;
  // Each modifier on the result of the one before; nothing once one returned nothing.
  std::optional<platform::ValueDict> modify(const platform::ValueDict& event,
                                            const WebRequestEventContext* context) override;
  void removeHandler(const std::string& identifier) override;

 private:
  struct ModifyEntry {
    std::string id;
    WebRequestEventModifier handler;
  };
  template <class F>
  auto onQueue(F&& work) -> decltype(work());

  std::shared_ptr<LoggerProtocol> logger_;
  std::vector<ModifyEntry> handlers_;  // on the queue only
  platform::DispatchSpecificKey<platform::DispatchSpecificMarker> queueKey_;
  Dispatching dispatchQueue_;
};

}  // namespace qvx
