/*
 * Keeps a list of modifiers and runs an event's attributes through them, with registration,
 * removal and runs all going through onQueue() to one serial queue. The list is copied for a
 * change and then swapped, so run() can walk its own reference while a modifier registers or
 * removes others. Such a change takes effect from the next run.
 */
#include "agent/ios-core/Enrichment/modify_event_handler.h"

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
  // A synchronous dispatch to the serial queue from the queue itself would deadlock, so work
  // called from inside a modifier runs directly.
  if (platform::DispatchQueue::getSpecific(queueKey_)) return work();
  return dispatchQueue_.syncReturning(std::forward<F>(work));
}

template <class Change>
void ModifyEventHandler::replaceHandlers(Change&& change) {
  auto next = std::make_shared<Entries>(*handlers_);
  change(*next);
  // The size has to be read before the move below empties `next`.
  count_.store(next->size(), std::memory_order_release);
  handlers_ = std::move(next);
}

std::string ModifyEventHandler::setHandler(EventModifier handler) {
  return onQueue([&] {
    std::string id = platform::makeUUIDString();
    replaceHandlers([&](Entries& entries) { entries.push_back({id, std::move(handler)}); });
    return id;
  });
}

void ModifyEventHandler::removeHandler(const std::string& identifier) {
  onQueue([&] {
    const auto matches = [&](const ModifyEntry& entry) { return entry.id == identifier; };
    // An unknown identifier leaves here, before the list is copied.
    if (std::none_of(handlers_->begin(), handlers_->end(), matches)) return;
    replaceHandlers([&](Entries& entries) { std::erase_if(entries, matches); });
  });
}

std::optional<platform::ValueDict> ModifyEventHandler::modify(const platform::ValueDict& event) {
  return onQueue([&] { return run(event); });
}

std::optional<platform::ValueDict> ModifyEventHandler::run(const platform::ValueDict& event) {
  // A modifier may change the list; this walk keeps to the list as it was.
  const std::shared_ptr<const Entries> walk = handlers_;
  if (walk->empty()) return event;
  std::optional<platform::ValueDict> current;
  for (const ModifyEntry& entry : *walk) {
    // The first modifier reads the caller's dictionary; each later one the output before it.
    const platform::ValueDict* input = &entry == &walk->front() ? &event : nullptr;
    // From the second modifier on, an empty `current` means the one before discarded the event. If
    // the last one discards it, the final return passes the empty value on.
    if (input == nullptr) {
      if (!current) return std::nullopt;
      input = &*current;
    }
    try {
      // `input` may point into `current`: the modifier has returned its result before the
      // assignment overwrites what it read.
      current = entry.handler(*input);
    } catch (...) {
      std::string reason = "unknown exception";
      try {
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
  return current;
}

}  // namespace qvx
