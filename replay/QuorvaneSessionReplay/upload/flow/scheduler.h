#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace platform {
class Timer;
}

namespace qvx::replay {

class SchedulerFlowOperationFactory;
class Workable;

// The replay upload scheduler (key "Scheduler"): hands stored data to the upload by enqueuing one
// scheduler-flow operation on the worker per trigger. Triggers: a repeating timer of
// timeInterval() seconds on the main run loop (common modes) that also fires at once when it is
// (re)started, an explicit triggerSchedulerFlow(), and the screenshot bytes gathered since the
// last trigger reaching a threshold read once, at construction, from the agent's
// syncImageKBThreshold (kilobytes × 1024; ReplayLimits::kScreenshotSizeThresholdBytes without an
// agent port).
//
// The timer and the byte count are guarded by one lock, never held while a flow is made or
// enqueued, so every member may be called from any thread. The timer holds the scheduler weakly:
// a scheduler made with make_shared fires periodically; a stopped scheduler keeps counting.
class Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  Scheduler(std::shared_ptr<Workable> workable, double timeInterval,
            std::shared_ptr<SchedulerFlowOperationFactory> schedulerFlowOperationFactory,
            std::shared_ptr<qvx::ReplayAgentPort> agent)
      : workable_(std::move(workable)),
        schedulerFlowOperationFactory_(std::move(schedulerFlowOperationFactory)),
        timeInterval_(timeInterval),
        agent_(std::move(agent)),
        screenshotSizeThresholdBytes_(agent_ ? agent_->syncImageKBThreshold() * 1024
                                             : ReplayLimits::kScreenshotSizeThresholdBytes) {}
  virtual ~Scheduler();

  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  const std::shared_ptr<Workable>& workable() const { return workable_; }
  const std::shared_ptr<SchedulerFlowOperationFactory>& schedulerFlowOperationFactory() const {
    return schedulerFlowOperationFactory_;
  }
  // Seconds between two periodic syncs.
  double timeInterval() const { return timeInterval_; }
  const std::shared_ptr<qvx::ReplayAgentPort>& agentPort() const { return agent_; }
  // Screenshot bytes that call for an upload before the timer's next cycle.
  std::int64_t screenshotSizeThresholdBytes() const { return screenshotSizeThresholdBytes_; }

  // Screenshot bytes gathered since the last trigger.
  std::int64_t accumulatedScreenshotSize() const;
  void setAccumulatedScreenshotSize(std::int64_t bytes);

  // Replaces the periodic timer by a new one on the main run loop and fires once at once: the
  // first flow is enqueued on the calling thread before this returns.
  virtual void restartTimer();
  // Stops the periodic timer and drops it: no periodic sync runs until restartTimer().
  virtual void stopTimer();
  bool hasTimer() const;

  // One upload cycle now: resets the gathered bytes and enqueues a scheduler-flow operation.
  virtual void triggerSchedulerFlow();

  // Adds one screenshot's encoded size (bytes) and logs it; at or above the threshold it logs
  // that and, while the timer runs, restarts it (so the cycle runs at once). A stopped scheduler
  // only logs.
  virtual void addScreenshotSize(std::int64_t size);

 private:
  const std::shared_ptr<Workable> workable_;
  const std::shared_ptr<SchedulerFlowOperationFactory> schedulerFlowOperationFactory_;
  const double timeInterval_;
  const std::shared_ptr<qvx::ReplayAgentPort> agent_;
  const std::int64_t screenshotSizeThresholdBytes_;

  mutable std::mutex lock_;
  std::shared_ptr<platform::Timer> schedulerTimer_;  // guarded by lock_
  std::int64_t accumulatedScreenshotSize_ = 0;       // guarded by lock_
};

}  // namespace qvx::replay
