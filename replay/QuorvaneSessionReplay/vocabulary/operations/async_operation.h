#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/threads/operation_queue.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace platform {
class Timer;
}

namespace qvx::replay {

class WorkerTurn;

// The state of an AsyncOperation, one byte.
enum class OperationState : std::uint8_t { ready = 0, executing = 1, finished = 2 };

// The base of every replay operation: a body (execute()) that may end on another thread, and a
// time-out that frees the worker from a body that never reports back.
//
// start() runs execute() on the calling thread (the worker's, or a composing operation's for a
// child started inline) after arming a one-shot timer on the main run loop. An operation the
// worker runs first waits for the worker's turn (setWorkerTurn) and holds it until start()
// returns; one cancelled meanwhile finishes without running its body. The body ends by
// calling finish() and then exactly one of its result closures. A cancelled operation finishes
// without running its body or any closure.
//
// The time-out (timeoutInterval(), ReplayLimits::kOperationTimeoutSeconds unless restartTimeout()
// moves it) is reported once, as a SEVERE line in the Operations category, and marks the operation
// finished. It never lets the worker go on while execute() is still on the stack: the queue hears
// "finished" only when execute() returns, so two bodies never run side by side. A body whose
// completion was lost (execute() returned, finish() never came) frees the queue at the deadline. A
// body that completes late calls finish() again, which announces nothing more, and then its
// closure.
//
// Whoever holds an operation (its queue, the parent that started it inline) may let go of it as
// soon as it has finished, which can be inside finish(). The operation therefore holds itself
// while start() runs, a body reports through finishThen(), which holds it until the report has
// returned, and a closure the body hands to another operation holds it through keepingAlive(), so
// that an answer that comes after the owner let go (at the time-out) still finds it.
//
// Owned by shared pointers; every member may be called from any thread.
class AsyncOperation : public platform::Operation {
 public:
  AsyncOperation() = default;
  ~AsyncOperation() override;

  bool isAsynchronous() const final { return true; }
  bool isReady() const final;
  bool isExecuting() const final;
  bool isFinished() const final;
  void start() final;

  OperationState state() const;
  double timeoutInterval() const;

  // Moves the deadline to now plus `interval` and keeps that interval; after finish() it does
  // nothing.
  void restartTimeout(double interval);

  // The turn (worker_turn.h) the body runs in; set by the worker before it queues the operation.
  void setWorkerTurn(std::shared_ptr<WorkerTurn> turn);

  // Marks the operation finished, stops its time-out and lets its queue go on (see above). Later
  // calls announce nothing.
  virtual void finish();

  // "<ClassName: 0x…>": the operation's class and address, as the time-out line names it.
  std::string description() const;

 protected:
  // The body; see the class comment.
  virtual void execute() = 0;

  // This operation, held; none for one that no shared pointer owns.
  std::shared_ptr<AsyncOperation> retainedSelf();

  // finish(), then `report` (the result closure and whatever else still reads the operation),
  // with the operation held until `report` has returned.
  template <class Report>
  void finishThen(Report&& report) {
    const auto self = retainedSelf();
    finish();
    std::forward<Report>(report)();
  }

  // `closure`, holding this operation for as long as the closure lives.
  template <class Closure>
  auto keepingAlive(Closure closure) {
    return [self = retainedSelf(), closure = std::move(closure)](auto&&... arguments) {
      return closure(std::forward<decltype(arguments)>(arguments)...);
    };
  }

 private:
  void main() final {}
  void startTimeoutTimer();
  void handleTimeout();

  mutable std::mutex mutex_;
  OperationState state_ = OperationState::ready;
  double timeoutInterval_ = ReplayLimits::kOperationTimeoutSeconds;
  // The run loop holds the scheduled timer; finish() invalidates it.
  std::weak_ptr<platform::Timer> timeoutTimer_;
  bool inExecute_ = false;
  std::shared_ptr<WorkerTurn> workerTurn_;
  // The deadline passed while execute() was on the stack: the queue hears of it when it returns.
  bool announceWhenExecuteReturns_ = false;
};

}  // namespace qvx::replay
