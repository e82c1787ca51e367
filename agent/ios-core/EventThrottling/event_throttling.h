/*
 * Declares the event limit in two layers. ClassicEventThrottler and StelkEventThrottler take what
 * their callers have, a numeric code or a BeaconEvent, convert it to a ThrottlingEventType and
 * pass that to a throttler behind an interface. EventThrottler holds the window and the counts,
 * while InvalidEventTracker gathers unknown classic codes on the side. Both of these schedule
 * delayed work through weak references to themselves, so they must be created as shared_ptr.
 */
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "agent/ios-core/Events/second_gen_event_throttling.h"

namespace qvx {

class BeaconEvent;
class DispatchingProtocol;
class LoggerProtocol;
class SelfMonitoring;
class TimelineProtocol;

// The class under which an event is counted and limited. `invalid` carries a classic code that
// belongs to no class.
struct ThrottlingEventType {
  // The values serve as array indexes for the counters and the identifier list. The six listed
  // classes must stay 0 to 5 in this order, with `invalid` after them.
  enum class Case : int { apiReported, webRequest, error, other, bizEvent, selfMonitoring, invalid };
  Case kind = Case::other;
  // Set by the classic converter for `invalid` only; the other classes leave it at 0.
  std::int64_t code = 0;

  // "API", "WRQ", "ERR", "OTH", "BIZ", "SFM", or "INV <code>".
  std::string identifier() const;
  // Compares the code as well, so two invalid types with different codes are not equal.
  friend bool operator==(const ThrottlingEventType&, const ThrottlingEventType&) = default;
};

struct ClassicEventTypeConverter {
  static ThrottlingEventType convert(std::int64_t eventCode);
};

struct StelkEventTypeConverter {
  static ThrottlingEventType convert(const BeaconEvent& event);
};

class EventThrottling {
 public:
  virtual ~EventThrottling() = default;
  // True when the event may go on; counted either way.
  virtual bool canScheduleEvent(const ThrottlingEventType& type) = 0;
};

// Adds nothing to the interface, but as a separate type it keeps a plain EventThrottling from
// being passed where the classic one is expected.
class ClassicEventThrottling : public EventThrottling {};

class StelkEventThrottling {
 public:
  virtual ~StelkEventThrottling() = default;
  // Call it once per event: in StelkEventThrottler each call is counted and, when accepted, takes
  // a place in the window.
  virtual bool canScheduleEvent(const BeaconEvent& event) = 0;
};

class InvalidEventTracking {
 public:
  virtual ~InvalidEventTracking() = default;
  virtual void track(std::int64_t eventCode) = 0;
};

// A sliding 60-second window over accepted events. The first drop of a period schedules one
// summary 60 s later, logged and reported on the main queue.
class EventThrottler final : public ClassicEventThrottling,
                             public std::enable_shared_from_this<EventThrottler> {
 public:
  // Selects the prefix of the summary ("classic" for secondGen, "stelk" for thirdGen) and the
  // self-monitoring event name; the limit works the same for both.
  enum class Kind { secondGen, thirdGen };

  EventThrottler(std::int64_t maxEventsPerMinute, std::shared_ptr<TimelineProtocol> timeline,
                 Kind kind, std::shared_ptr<LoggerProtocol> logger,
                 std::shared_ptr<SelfMonitoring> selfMonitoring,
                 std::shared_ptr<DispatchingProtocol> mainDispatching,
                 std::shared_ptr<DispatchingProtocol> queue);

  bool canScheduleEvent(const ThrottlingEventType& type) override;
  std::int64_t maxEventsPerMinute() const { return maxEventsPerMinute_; }

 private:
  struct EventMonitor {
    // Six slots, one per listed class. `invalid` would index past the end, so its counts live in
    // the maps below.
    std::array<std::int64_t, 6> sent{};
    std::array<std::int64_t, 6> dropped{};
    // Invalid codes are counted but never listed.
    std::map<std::int64_t, std::int64_t> invalidSent;
    std::map<std::int64_t, std::int64_t> invalidDropped;
    std::string aggregatedMessage(bool droppedCounts) const;
  };
  struct EventBucket {
    std::int64_t droppedCount = 0;
    EventMonitor monitor;
  };

  void sendSummary(double seconds);

  const std::int64_t maxEventsPerMinute_;
  const std::shared_ptr<TimelineProtocol> timeline_;
  const Kind kind_;
  const std::shared_ptr<LoggerProtocol> logger_;
  const std::shared_ptr<SelfMonitoring> selfMonitoring_;
  const std::shared_ptr<DispatchingProtocol> mainDispatching_;
  const std::shared_ptr<DispatchingProtocol> queue_;
  // Guards the window and both buckets. It is not recursive, so nothing called while it is held
  // may enter the throttler again.
  std::mutex lock_;
  // Times of accepted events in seconds since 1970, oldest at the front; its length is compared
  // with the maximum.
  std::deque<double> eventWindow_;
  // The period the next summary describes. A droppedCount above 0 means that a summary is already
  // scheduled.
  EventBucket bucket_;
  // Collects accepted events while a summary is pending and then becomes bucket_. Drops are not
  // counted here, so the new period starts with a droppedCount of 0.
  EventBucket nextBucket_;
};

// Collects classic codes that belong to no class; reports them 60 s after the first one.
class InvalidEventTracker final : public InvalidEventTracking,
                                  public std::enable_shared_from_this<InvalidEventTracker> {
 public:
  InvalidEventTracker(std::shared_ptr<LoggerProtocol> logger,
                      std::shared_ptr<SelfMonitoring> selfMonitoring,
                      std::shared_ptr<DispatchingProtocol> mainDispatching,
                      std::shared_ptr<DispatchingProtocol> queue);
  void track(std::int64_t eventCode) override;

 private:
  void sendInvalidEvents(double seconds);

  const std::shared_ptr<LoggerProtocol> logger_;
  const std::shared_ptr<SelfMonitoring> selfMonitoring_;
  const std::shared_ptr<DispatchingProtocol> mainDispatching_;
  const std::shared_ptr<DispatchingProtocol> queue_;
  std::mutex lock_;
  // Not empty means that a report is pending; guarded by lock_.
  std::set<std::int64_t> ids_;
};

class ClassicEventThrottler final : public SecondGenEventThrottling {
 public:
  ClassicEventThrottler(std::shared_ptr<ClassicEventThrottling> throttler,
                        std::shared_ptr<InvalidEventTracking> invalidEventTracker)
      : throttler_(std::move(throttler)), invalidEventTracker_(std::move(invalidEventTracker)) {}
  bool canScheduleEventOfType(std::int64_t eventType) override;

 private:
  std::shared_ptr<ClassicEventThrottling> throttler_;
  // May be null; invalid codes are then only counted by the throttler.
  std::shared_ptr<InvalidEventTracking> invalidEventTracker_;
};

class StelkEventThrottler final : public StelkEventThrottling {
 public:
  explicit StelkEventThrottler(std::shared_ptr<EventThrottling> throttler)
      : throttler_(std::move(throttler)) {}
  bool canScheduleEvent(const BeaconEvent& event) override;

 private:
  std::shared_ptr<EventThrottling> throttler_;
};

}  // namespace qvx
