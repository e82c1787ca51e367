#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/timed_dictionary.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session_image.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session_state.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

// One replay session: the agent's visit it mirrors, its replay state, the device size it was
// recorded at, its recorded events, its upload jobs, the screenshots that belong to it and what
// the upload needs to know about it. Its dictionary form lists its events under "events".
//
// Capture, the main thread and the worker share a session. The sequence number (rewritten on the
// agent's session split) and the state are atomic; the sets and flags are guarded by the session's
// own lock: readers get copies, and a set keeps each record under the identifier it had when it
// was added (the first of two with one identifier stays). Made with make_shared: children refer
// back to it weakly.
class Session : public IdentifiedModel,
                public TimedDictionaryProtocol,
                public std::enable_shared_from_this<Session> {
 public:
  Session(VisitId visitId, SessionState state, double deviceWidth, double deviceHeight)
      : visitorId_(std::move(visitId.visitorId)),
        sessionId_(visitId.sessionId),
        sessionSeq_(visitId.sessionSeq),
        state_(state),
        deviceWidth_(deviceWidth),
        deviceHeight_(deviceHeight) {}

  VisitId visitId() const { return VisitId{visitorId_, sessionId_, sessionSeq_.load()}; }
  void setSessionSeq(std::int64_t sessionSeq) { sessionSeq_.store(sessionSeq); }

  SessionState state() const { return state_.load(); }
  void setState(SessionState state) { state_.store(state); }

  double deviceWidth() const { return deviceWidth_; }
  double deviceHeight() const { return deviceHeight_; }

  // The session's recorded events. Adding one makes this session its owner; false (nothing
  // changed) when one with that identifier is there already.
  bool addEvent(const std::shared_ptr<Event>& event) { return adopt(events_, event); }
  std::vector<std::shared_ptr<Event>> events() const {
    std::lock_guard lock(lock_);
    return events_.items();
  }

  // Replaces the recorded events by `events` (the first of one identifier stays), each made this
  // session's as addEvent does.
  void replaceEvents(const std::vector<std::shared_ptr<Event>>& events) {
    {
      std::lock_guard lock(lock_);
      events_.clear();
      for (const auto& event : events) events_.insert(event);
    }
    const auto self = weak_from_this().lock();
    for (const auto& event : events) {
      if (event) event->setSession(self);
    }
  }

  // Takes the event with `event`'s identifier out of the recorded events and clears `event`'s
  // reference back to its session; false (nothing changed) when none had that identifier.
  bool removeEvent(const std::shared_ptr<Event>& event) {
    if (!event) return false;
    {
      std::lock_guard lock(lock_);
      if (!events_.erase(event->identifier())) return false;
    }
    event->setSession(nullptr);
    return true;
  }

  // The session's pending upload jobs (screenshot and beacon-data jobs), as addEvent.
  bool addJob(const std::shared_ptr<Job>& job) { return adopt(jobs_, job); }
  std::vector<std::shared_ptr<Job>> jobs() const {
    std::lock_guard lock(lock_);
    return jobs_.items();
  }

  // The events, listed under "events".
  std::vector<std::shared_ptr<TimedDictionaryProtocol>> childItems() const override;
  std::string childItemsKey() const override { return "events"; }
  // No times; without events an empty dictionary, otherwise only "metadata": the device's
  // resolution (scale always 1.0) and the replay version the agent's configuration reports now.
  TimedDictionary toTimedDictionary() const override;

  // The session's screenshots. Adding one makes this session its owner; false (nothing changed)
  // when one with that identifier is there already.
  bool addImage(const std::shared_ptr<SessionImage>& image) { return adopt(images_, image); }
  std::vector<std::shared_ptr<SessionImage>> images() const {
    std::lock_guard lock(lock_);
    return images_.items();
  }

  // Screenshot ids already counted for this session (in memory only; empty after a load).
  // True when `screenshotId` was not counted before and now is.
  bool markScreenshotIdCounted(const std::string& screenshotId) {
    std::lock_guard lock(lock_);
    return countedScreenshotIds_.insert(screenshotId).second;
  }
  std::set<std::string> countedScreenshotIds() const {
    std::lock_guard lock(lock_);
    return countedScreenshotIds_;
  }

  bool isPartiallySent() const {
    std::lock_guard lock(lock_);
    return isPartiallySent_;
  }
  void setPartiallySent(bool partiallySent) {
    std::lock_guard lock(lock_);
    isPartiallySent_ = partiallySent;
  }
  bool didCrash() const {
    std::lock_guard lock(lock_);
    return didCrash_;
  }
  void setDidCrash(bool didCrash) {
    std::lock_guard lock(lock_);
    didCrash_ = didCrash;
  }
  std::optional<platform::Date> lastEventTimestamp() const {
    std::lock_guard lock(lock_);
    return lastEventTimestamp_;
  }
  void setLastEventTimestamp(std::optional<platform::Date> timestamp) {
    std::lock_guard lock(lock_);
    lastEventTimestamp_ = timestamp;
  }

 private:
  // Adds `child` to `children` (under the lock) and makes this session its owner.
  template <class Child>
  bool adopt(IdentifiedSet<Child>& children, const std::shared_ptr<Child>& child) {
    if (!child) return false;
    {
      std::lock_guard lock(lock_);
      if (!children.insert(child)) return false;
    }
    child->setSession(weak_from_this().lock());
    return true;
  }

  const std::string visitorId_;
  const std::int64_t sessionId_;
  std::atomic<std::int64_t> sessionSeq_;
  std::atomic<SessionState> state_;
  const double deviceWidth_;
  const double deviceHeight_;

  mutable std::mutex lock_;
  IdentifiedSet<Event> events_;
  IdentifiedSet<Job> jobs_;
  IdentifiedSet<SessionImage> images_;
  std::set<std::string> countedScreenshotIds_;
  bool isPartiallySent_ = false;
  bool didCrash_ = false;
  std::optional<platform::Date> lastEventTimestamp_;
};

}  // namespace qvx::replay
