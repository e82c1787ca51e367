#pragma once

#include <functional>
#include <memory>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

// The user-action side of scheduling: events with a user interaction wait for their action.
class PreScheduleHandling {
 public:
  virtual ~PreScheduleHandling() = default;
  virtual bool shouldDelay(const BeaconEventBuildable& event) = 0;
  // Takes the event synchronously on the handler's queue.
  virtual void delay(std::shared_ptr<BeaconEventBuildable> event) = 0;
};

// Takes the events that a pre-schedule handler held and now lets go (the communication manager,
// which enriches and schedules them).
class ReleasedEventSink {
 public:
  virtual ~ReleasedEventSink() = default;
  virtual void takeReleasedEvent(std::shared_ptr<BeaconEventBuildable> event) = 0;
};

// Offers the fields of a forwarded cross-platform event to interceptors; one that takes them
// calls `forward` itself when it is ready. Answers whether one took them.
class CrossPlatformEventIntercepting {
 public:
  virtual ~CrossPlatformEventIntercepting() = default;
  virtual bool interceptIfNeeded(const platform::ValueDict& fields,
                                 std::function<void()> forward) = 0;
};

// Takes nothing.
class NoCrossPlatformEventInterceptor final : public CrossPlatformEventIntercepting {
 public:
  bool interceptIfNeeded(const platform::ValueDict&, std::function<void()>) override {
    return false;
  }
};

}  // namespace qvx
