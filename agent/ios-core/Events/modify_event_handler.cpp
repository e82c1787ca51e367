/*
 * Keeps an ordered list of event modifiers and passes an event through them, each receiving what
 * the one before it returned. Adding, removing and running modifiers all happen on one serial
 * queue, so a walk never overlaps a change made from another thread. count_ is stored again after
 * each change of the list.
 */
#include "agent/ios-core/Events/modify_event_handler.h"

#include <algorithm>
#include <exception>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/values/uuid.h"

namespace qvx {

ModifyEventHandler::ModifyEventHandler(std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)),
      dispatchQueue_(Dispatching::serial("com.quorvane.modifyeventhandler.queue")) {
  dispatchQueue_.queue()->setSpecific(queueKey_, platform::DispatchSpecificMarker{});
}

template <class F>
auto ModifyEventHandler::onQueue(F&& work) -> decltype(work()) {
  // A modifier runs on this queue and may itself call setHandler or removeHandler. Waiting for the
  // serial queue from there would deadlock, so such work runs in place.
  if (platform::DispatchQueue::getSpecific(queueKey_)) return work();
  return dispatchQueue_.syncReturning(std::forward<F>(work));
}

std::string ModifyEventHandler::setHandler(EventModifier handler) {
  return onQueue([&] {
    std::string id = platform::makeUUIDString();
    handlers_.push_back({id, std::move(handler)});
    count_.store(handlers_.size(), std::memory_order_release);
    return id;
  });
}

void ModifyEventHandler::removeHandler(const std::string& identifier) {
  onQueue([&] {
    std::erase_if(handlers_, [&](const ModifyEntry& entry) { return entry.id == identifier; });
    count_.store(handlers_.size(), std::memory_order_release);
  });
}

std::optional<platform::ValueDict> ModifyEventHandler::modify(
    std::optional<platform::ValueDict> event) {
  return onQueue([&] { return run(std::move(event)); });
}

std::optional<platform::ValueDict> ModifyEventHandler::run(std::optional<platform::ValueDict> event) {
  if (handlers_.empty()) return event;
  // A modifier may change the list; this walk keeps to the list as it was.
  const std::vector<ModifyEntry> walk = handlers_;
  for (const ModifyEntry& entry : walk) {
    // A modifier that returned nothing has discarded the event, so the later ones aren't called.
    if (!event) return std::nullopt;
    try {
      event = entry.handler(*event);
    } catch (...) {
      std::string reason = "unknown exception";
      try {
        // Rethrows the exception being handled to learn its type; one not derived from
        // std::exception keeps the default reason.
        throw;
      } catch (const std::exception& e) {
        reason = e.what();
      } catch (...) {
      }
      if (logger_) {
        logger_->warning(LogCategory::general, __FILE__, __LINE__,
                         "Event modifier " + entry.id + " threw (" + reason +
                             "); the event is discarded");
      }
      return std::nullopt;
    }
  }
  return event;
}

}  // namespace qvx
