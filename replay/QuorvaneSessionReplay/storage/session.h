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
#include "replay/QuorvaneSessionReplay/storage/model/identified_model.h"
#include "replay/QuorvaneSessionReplay/storage/model/session_image.h"
#include "replay/QuorvaneSessionReplay/storage/session_state.h"
#include "replay/QuorvaneSessionReplay/storage/visit_id.h"

namespace qvx::replay {

// One replay session: the agent's visit it mirrors, its replay state, the device size it was
// recorded at, the screenshots that belong to it and what the upload needs to know about it.
//
// Capture, the main thread and the worker share a session. The sequence number (rewritten on the
// agent's session split) and the state are atomic; the sets and flags are guarded by the session's
// own lock: readers get copies, and a set keeps each record under the identifier it had when it
// was added (the first of two with one identifier stays). Made with make_shared: children refer
// back to it weakly.
class Session : public IdentifiedModel, public std::enable_shared_from_this<Session> {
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

  // The session's screenshots. Adding one makes this session its owner; false (nothing changed)
  // when one with that identifier is there already.
  bool addImage(const std::shared_ptr<SessionImage>& image) {
    if (!image) return false;
    {
      std::lock_guard lock(lock_);
      if (!images_.insert(image)) return false;
    }
    image->setSession(weak_from_this().lock());
    return true;
  }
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
  const std::string visitorId_;
  const std::int64_t sessionId_;
  std::atomic<std::int64_t> sessionSeq_;
  std::atomic<SessionState> state_;
  const double deviceWidth_;
  const double deviceHeight_;

  mutable std::mutex lock_;
  IdentifiedSet<SessionImage> images_;
  std::set<std::string> countedScreenshotIds_;
  bool isPartiallySent_ = false;
  bool didCrash_ = false;
  std::optional<platform::Date> lastEventTimestamp_;
};

}  // namespace qvx::replay
