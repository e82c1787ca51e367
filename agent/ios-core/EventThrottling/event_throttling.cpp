/*
 * Limits events to a maximum per sliding 60 seconds and counts by class what was accepted and what
 * was dropped. A converter first maps a classic code or a BeaconEvent to a ThrottlingEventType,
 * then EventThrottler decides under its lock. The first drop starts a delayed summary, and the
 * first unknown classic code starts a delayed report of such codes. Both build their text on the
 * given queue and hand it to the main dispatching for the logger and self-monitoring.
 */
#include "agent/ios-core/EventThrottling/event_throttling.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Dispatching/dispatching_protocol.h"
#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_time.h"

namespace qvx {

namespace {

// Indexed by the numeric value of ThrottlingEventType::Case, so the order has to match the enum:
// error is 2 and gives "ERR". `invalid` is 6, one past the end, and must be handled before any
// lookup.
constexpr std::array<const char*, 6> kListedIdentifiers = {"API", "WRQ", "ERR",
                                                           "OTH", "BIZ", "SFM"};


}  // namespace

std::string ThrottlingEventType::identifier() const {
  if (kind == Case::invalid) return "INV " + std::to_string(code);
  return kListedIdentifiers[static_cast<std::size_t>(kind)];
}

ThrottlingEventType ClassicEventTypeConverter::convert(std::int64_t code) {
  using C = ThrottlingEventType::Case;
  switch (code) {
    case 1: case 10: case 11: case 12: case 13: case 19: case 60:
      return {C::apiReported};
    case 6: case 20: case 21: case 22: case 97:
      return {C::other};
    case 30:
      return {C::webRequest};
    case 40: case 42: case 43: case 50:
      return {C::error};
    case 90:
      return {C::selfMonitoring};
    case 98:
      return {C::bizEvent};
    default:
      // The code is kept, so that invalid events can be counted per code: 7 gives "INV 7".
      return {C::invalid, code};
  }
}

ThrottlingEventType StelkEventTypeConverter::convert(const BeaconEvent& event) {
  using C = ThrottlingEventType::Case;
  const auto& a = event.attributes();
  // The first match wins, so the order decides the class of an event with several flags. One with
  // both has_request and has_error counts as a web request, and a self-monitoring event stays one
  // whatever else is set.
  if (EventJson::isTrue(a, "characteristics.is_self_monitoring")) return {C::selfMonitoring};
  if (event.kind() == EventKind::biz) return {C::bizEvent};
  if (EventJson::isTrue(a, "characteristics.has_request")) return {C::webRequest};
  if (EventJson::isTrue(a, "characteristics.has_error")) return {C::error};
  if (EventJson::isTrue(a, "characteristics.is_api_reported")) return {C::apiReported};
  return {C::other};
}

EventThrottler::EventThrottler(std::int64_t maxEventsPerMinute,
                               std::shared_ptr<TimelineProtocol> timeline, Kind kind,
                               std::shared_ptr<LoggerProtocol> logger,
                               std::shared_ptr<SelfMonitoring> selfMonitoring,
                               std::shared_ptr<DispatchingProtocol> mainDispatching,
                               std::shared_ptr<DispatchingProtocol> queue)
    : maxEventsPerMinute_(maxEventsPerMinute),
      timeline_(std::move(timeline)),
      kind_(kind),
      logger_(std::move(logger)),
      selfMonitoring_(std::move(selfMonitoring)),
      mainDispatching_(std::move(mainDispatching)),
      queue_(std::move(queue)) {}

// Accepted times fill the window; dropped events do not, so a burst of drops does not prolong the
// limit. With a maximum of 2 and events at 0, 10, 20 and 60 s, those at 0 and 10 pass, 20 is
// dropped, and 60 passes because the entry from 0 has just left. A maximum of 0 drops everything.
bool EventThrottler::canScheduleEvent(const ThrottlingEventType& type) {
  const double now = timeline_->agentTime().timeIntervalSince1970();
  const bool invalid = type.kind == ThrottlingEventType::Case::invalid;
  const auto index = static_cast<std::size_t>(type.kind);
  bool scheduleSummary = false;
  bool accepted;
  {
    std::lock_guard guard(lock_);
    while (!eventWindow_.empty() && eventWindow_.front() <= now - 60) eventWindow_.pop_front();
    accepted = static_cast<std::int64_t>(eventWindow_.size()) < maxEventsPerMinute_;
    if (accepted) {
      eventWindow_.push_back(now);
      // Once bucket_ has a drop, its sent counts stand still and later accepted events go to
      // nextBucket_. The summary therefore shows what was sent up to the first drop, next to all
      // drops until it is built.
      EventMonitor& monitor = bucket_.droppedCount == 0 ? bucket_.monitor : nextBucket_.monitor;
      if (invalid) {
        ++monitor.invalidSent[type.code];
      } else {
        ++monitor.sent[index];
      }
    } else {
      // Only the change from 0 to 1 drops schedules a summary; later drops join the one already
      // pending.
      scheduleSummary = bucket_.droppedCount == 0;
      ++bucket_.droppedCount;
      if (invalid) {
        ++bucket_.monitor.invalidDropped[type.code];
      } else {
        ++bucket_.monitor.dropped[index];
      }
    }
  }
  // Called after the lock is released, since the summary block takes the same lock.
  if (scheduleSummary) sendSummary(60);
  return accepted;
}

// Gives, for example, "API:3,WRQ:0,ERR:1,OTH:0,BIZ:0,SFM:0"; classes with a zero count are listed
// too.
std::string EventThrottler::EventMonitor::aggregatedMessage(bool droppedCounts) const {
  const auto& counts = droppedCounts ? dropped : sent;
  std::string text;
  for (std::size_t i = 0; i < kListedIdentifiers.size(); ++i) {
    if (i > 0) text += ',';
    text += kListedIdentifiers[i];
    text += ':';
    text += std::to_string(counts[i]);
  }
  return text;
}

void EventThrottler::sendSummary(double seconds) {
  // The pending block does not keep the throttler alive: if it is gone after the delay, no summary
  // is sent. The throttler has to be owned by a shared_ptr, or this pointer is empty from the
  // start.
  std::weak_ptr<EventThrottler> weak = weak_from_this();
  queue_->asyncAfter(platform::DispatchTime::now() + seconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::string message;
    {
      std::lock_guard guard(self->lock_);
      // The total includes dropped invalid codes, which the list leaves out: 3 drops with one
      // invalid among them list only 2.
      message = "Dropped " + std::to_string(self->bucket_.droppedCount) +
                " events, current limit: " + std::to_string(self->maxEventsPerMinute_) +
                " - type sent: [" + self->bucket_.monitor.aggregatedMessage(false) +
                "], dropped: [" + self->bucket_.monitor.aggregatedMessage(true) + "]";
      self->bucket_ = std::move(self->nextBucket_);
      // Moving a bucket merely copies its numbers and arrays, so without this reset the same sent
      // counts would appear again in the following summary.
      self->nextBucket_ = EventBucket{};
    }
    const bool classic = self->kind_ == Kind::secondGen;
    auto logger = self->logger_;
    auto selfMonitoring = self->selfMonitoring_;
    // The block holds its own references and the finished text, so it needs neither the throttler
    // nor its lock.
    self->mainDispatching_->async([logger, selfMonitoring, classic, message] {
      if (logger) {
        logger->info(LogCategory::communication, __FILE__, __LINE__,
                     std::string(classic ? "classic" : "stelk") + ": " + message);
      }
      if (selfMonitoring) {
        selfMonitoring->log(classic ? SelfMonitoringEventName::eventThrottling
                                    : SelfMonitoringEventName::eventThrottlingStelk,
                            message);
      }
    });
  });
}

InvalidEventTracker::InvalidEventTracker(std::shared_ptr<LoggerProtocol> logger,
                                         std::shared_ptr<SelfMonitoring> selfMonitoring,
                                         std::shared_ptr<DispatchingProtocol> mainDispatching,
                                         std::shared_ptr<DispatchingProtocol> queue)
    : logger_(std::move(logger)),
      selfMonitoring_(std::move(selfMonitoring)),
      mainDispatching_(std::move(mainDispatching)),
      queue_(std::move(queue)) {}

void InvalidEventTracker::track(std::int64_t eventCode) {
  bool first;
  {
    std::lock_guard guard(lock_);
    // Read before the insert: only a code that finds the set empty starts the 60 s delay. Repeated
    // codes collapse into one entry.
    first = ids_.empty();
    ids_.insert(eventCode);
  }
  if (first) sendInvalidEvents(60);
}

void InvalidEventTracker::sendInvalidEvents(double seconds) {
  std::weak_ptr<InvalidEventTracker> weak = weak_from_this();
  queue_->asyncAfter(platform::DispatchTime::now() + seconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::string message = "Detected invalid event(s) with ids [";
    {
      std::lock_guard guard(self->lock_);
      bool first = true;
      // The set iterates in ascending order, so 99 followed by 7 is reported as "[7,99]".
      for (std::int64_t id : self->ids_) {
        if (!first) message += ',';
        first = false;
        message += std::to_string(id);
      }
      // Emptying the set under the same lock lets the next invalid code start a new report.
      self->ids_.clear();
    }
    message += ']';
    auto logger = self->logger_;
    auto selfMonitoring = self->selfMonitoring_;
    self->mainDispatching_->async([logger, selfMonitoring, message] {
      if (logger) logger->info(LogCategory::communication, __FILE__, __LINE__, message);
      if (selfMonitoring) {
        selfMonitoring->log(SelfMonitoringEventName::eventThrottlingInvalidEventType, message);
      }
    });
  });
}

// An invalid code is reported but not refused for it: it takes a place in the window like any
// other event. The tracker may be null, the throttler may not.
bool ClassicEventThrottler::canScheduleEventOfType(std::int64_t eventType) {
  const ThrottlingEventType type = ClassicEventTypeConverter::convert(eventType);
  if (type.kind == ThrottlingEventType::Case::invalid && invalidEventTracker_) {
    invalidEventTracker_->track(eventType);
  }
  return throttler_->canScheduleEvent(type);
}

bool StelkEventThrottler::canScheduleEvent(const BeaconEvent& event) {
  return throttler_->canScheduleEvent(StelkEventTypeConverter::convert(event));
}

}  // namespace qvx
