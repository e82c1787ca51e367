#pragma once

#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Contracts/listener_proxies.h"

namespace qvx {

// Delivers events of one type to its subscribers. Every operation runs synchronously on the
// publisher's serial queue (on the calling thread, since a sync runs there), so a publish returns
// only after every subscriber has handled the event. A subscriber must not subscribe, unsubscribe
// or publish on the publisher that is calling it.
//
// A subscriber that throws does not stop the others; the first exception is thrown again to the
// publisher's caller once every subscriber has been called.
template <class Event>
class EventPublisher {
 public:
  using Subscriber = std::shared_ptr<EventSubscriberProtocol<Event>>;

  explicit EventPublisher(Dispatching dispatchQueue) : dispatchQueue_(std::move(dispatchQueue)) {}

  // Subscribing the same object twice keeps one entry.
  void subscribe(const Subscriber& subscriber) {
    if (!subscriber) return;
    dispatchQueue_.syncReturning([&] { subscribers_.insert({subscriber}); });
  }
  void unsubscribe(const Subscriber& subscriber) {
    dispatchQueue_.syncReturning([&] { subscribers_.erase({subscriber}); });
  }
  void publish(const Event& event) {
    std::exception_ptr failure;
    dispatchQueue_.syncReturning([&] {
      for (const auto& entry : subscribers_) {
        try {
          entry.subscriber->handle(event);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
    });
    if (failure) std::rethrow_exception(failure);
  }

  std::size_t subscriberCount() const {
    return dispatchQueue_.syncReturning([&] { return subscribers_.size(); });
  }
  const Dispatching& dispatchQueue() const { return dispatchQueue_; }

 private:
  Dispatching dispatchQueue_;
  std::unordered_set<AnyEventSubscriber<Event>> subscribers_;
};

}  // namespace qvx
