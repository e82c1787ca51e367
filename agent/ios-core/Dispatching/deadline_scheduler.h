#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "agent/ios-core/Dispatching/timing.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

// Calls a closure when a deadline on the agent clock is reached.
class DeadlineScheduling {
 public:
  virtual ~DeadlineScheduling() = default;
  // `onReached` may be called from any thread.
  virtual void schedule(int64_t deadlineInMilliseconds, std::function<void()> onReached) = 0;
};

// The deadline scheduler of the user-session manager. User sessions are switched off in this
// build, so it schedules nothing.
class DeadlineScheduler final : public DeadlineScheduling {
 public:
  DeadlineScheduler(std::shared_ptr<TimelineProtocol> timeline, std::shared_ptr<Timing> timer)
      : timeline_(std::move(timeline)), timer_(std::move(timer)) {}

  void schedule(int64_t /*deadlineInMilliseconds*/, std::function<void()> /*onReached*/) override {}

 private:
  std::shared_ptr<TimelineProtocol> timeline_;
  std::shared_ptr<Timing> timer_;
};

}  // namespace qvx
