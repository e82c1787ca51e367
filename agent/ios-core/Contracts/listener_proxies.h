/*
 * Passes one notification on to many listeners. Each proxy is itself a listener of the kind it
 * serves, so a sender can hold one object and call it like a single receiver; the call then runs
 * through the live listeners, one after another on the caller's thread. Separately, a generic
 * subscriber interface comes with a wrapper that compares and hashes by address, so subscribers
 * can be keys of an unordered container.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx {

// Moments that matter to the user-action timing.
enum class SignificantEvent { webRequestStarted, navigation };

class SignificantEventListener {
 public:
  virtual ~SignificantEventListener() = default;
  virtual void didTrigger(SignificantEvent event) = 0;
};

class UserSessionObserver {
 public:
  virtual ~UserSessionObserver() = default;
  virtual void sessionStarted(const std::string& userId, const std::string& sessionId,
                              std::int64_t sequence) = 0;
  virtual void sessionEnded(const std::string& userId, const std::string& sessionId,
                            std::int64_t sequence) = 0;
};

// Told of a new send interval, in seconds.
class TimeIntervalUpdatedListener {
 public:
  virtual ~TimeIntervalUpdatedListener() = default;
  virtual void timeIntervalUpdated(double seconds) = 0;
};

// Being a listener too, a proxy can be registered with another proxy, but never with itself:
// didTrigger would then call itself without end.
class ProxySignificantEvent : public ProxyEvents<SignificantEventListener>,
                              public SignificantEventListener {
 public:
  void didTrigger(SignificantEvent event) override {
    // The snapshot holds strong references, so a listener cannot be freed during the round, and
    // one removed meanwhile still gets this call.
    for (const auto& listener : allListeners()) listener->didTrigger(event);
  }
};

class ProxyUserSessionObserver : public ProxyEvents<UserSessionObserver>,
                                 public UserSessionObserver {
 public:
  void sessionStarted(const std::string& userId, const std::string& sessionId,
                      std::int64_t sequence) override {
    for (const auto& listener : allListeners()) {
      listener->sessionStarted(userId, sessionId, sequence);
    }
  }
  void sessionEnded(const std::string& userId, const std::string& sessionId,
                    std::int64_t sequence) override {
    for (const auto& listener : allListeners()) listener->sessionEnded(userId, sessionId, sequence);
  }
};

class ProxyTimeIntervalUpdated : public ProxyEvents<TimeIntervalUpdatedListener>,
                                 public TimeIntervalUpdatedListener {
 public:
  void timeIntervalUpdated(double seconds) override {
    for (const auto& listener : allListeners()) listener->timeIntervalUpdated(seconds);
  }
};

// Receives the events of a publisher.
template <class Event>
class EventSubscriberProtocol {
 public:
  virtual ~EventSubscriberProtocol() = default;
  virtual void handle(const Event& event) = 0;
};

// A subscriber by identity: equal and hashed by the object it wraps.
template <class Event>
struct AnyEventSubscriber {
  std::shared_ptr<EventSubscriberProtocol<Event>> subscriber;
  // Two separate objects with the same content are unequal; two empty wrappers are equal.
  friend bool operator==(const AnyEventSubscriber& a, const AnyEventSubscriber& b) {
    return a.subscriber.get() == b.subscriber.get();
  }
};

}  // namespace qvx

// Stands outside qvx because a std::hash specialization must be declared in std or a namespace
// around it.
template <class Event>
struct std::hash<qvx::AnyEventSubscriber<Event>> {
  // Hashes the same address that == compares, so equal wrappers get equal hashes, as unordered
  // containers require.
  std::size_t operator()(const qvx::AnyEventSubscriber<Event>& s) const noexcept {
    return std::hash<const void*>()(s.subscriber.get());
  }
};
