#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/session_state.h"
#include "replay/QuorvaneSessionReplay/storage/visit_id.h"

namespace qvx::replay {

// One replay session: the agent's visit it mirrors, its replay state and the device size it was
// recorded at. The sequence number (rewritten on the agent's session split) and the state are
// changed on the main thread while capture and the worker read them: both are atomic.
class Session {
 public:
  Session(VisitId visitId, SessionState state, double deviceWidth, double deviceHeight)
      : visitorId_(std::move(visitId.visitorId)),
        sessionId_(visitId.sessionId),
        sessionSeq_(visitId.sessionSeq),
        state_(state),
        deviceWidth_(deviceWidth),
        deviceHeight_(deviceHeight) {}

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  VisitId visitId() const { return VisitId{visitorId_, sessionId_, sessionSeq_.load()}; }
  void setSessionSeq(std::int64_t sessionSeq) { sessionSeq_.store(sessionSeq); }

  SessionState state() const { return state_.load(); }
  void setState(SessionState state) { state_.store(state); }

  double deviceWidth() const { return deviceWidth_; }
  double deviceHeight() const { return deviceHeight_; }

 private:
  const std::string visitorId_;
  const std::int64_t sessionId_;
  std::atomic<std::int64_t> sessionSeq_;
  std::atomic<SessionState> state_;
  const double deviceWidth_;
  const double deviceHeight_;
};

}  // namespace qvx::replay
