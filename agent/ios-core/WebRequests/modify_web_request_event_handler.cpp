/*
 * Runs web request events through a list of registered modifiers, in the order of registration.
 * One dispatch queue, not a lock, guards the list, and every access goes through onQueue(). Each
 * modifier gets the result of the one before it; the first that throws or returns nothing drops
 * the event.
 */
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"

#include <exception>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/values/uuid.h"

namespace qvx {

ModifyWebRequestEventHandler::ModifyWebRequestEventHandler(Dispatching dispatchQueue,
                                                           std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)), dispatchQueue_(std::move(dispatchQueue)) {
  // The marker lets onQueue() recognise code that already runs on this queue.
  dispatchQueue_.queue()->setSpecific(queueKey_, platform::DispatchSpecificMarker{});
}

template <class F>
auto ModifyWebRequestEventHandler::onQueue(F&& work) -> decltype(work()) {
  // A modifier that calls setHandler() or removeHandler() is already on the queue; waiting there
  // for the queue itself would deadlock, so the work runs directly.
  if (platform::DispatchQueue::getSpecific(queueKey_)) return work();
  return dispatchQueue_.syncReturning(std::forward<F>(work));
}

std::string ModifyWebRequestEventHandler::setHandler(WebRequestEventModifier handler) {
  return onQueue([&] {
    std::string id = platform::makeUUIDString();
    handlers_.push_back({id, std::move(handler)});
    return id;
  });
}

void ModifyWebRequestEventHandler::removeHandler(const std::string& identifier) {
  onQueue([&] {
    // An unknown identifier matches no entry and changes nothing.
    std::erase_if(handlers_, [&](const ModifyEntry& entry) { return entry.id == identifier; });
  });
}

std::optional<platform::ValueDict> ModifyWebRequestEventHandler::modify(
    const platform::ValueDict& event, const WebRequestEventContext* context) {
  return onQueue([&]() -> std::optional<platform::ValueDict> {
    // A modifier may change the list; this walk keeps to the list as it was.
    const std::vector<ModifyEntry> walk = handlers_;
    std::optional<platform::ValueDict> current = event;
    for (const ModifyEntry& entry : walk) {
      // Modifiers take an actual event, so the walk ends once one has returned nothing.
      if (!current) return std::nullopt;
      try {
        current = entry.handler(*current, context);
      } catch (...) {
        if (logger_) {
          logger_->warning(LogCategory::webRequest, __FILE__, __LINE__,
                           "Web request event modifier " + entry.id +
                               " threw; the event is dropped");
        }
        return std::nullopt;
      }
    }
    // With no modifiers registered this is the event unchanged.
    return current;
  });
}

}  // namespace qvx
