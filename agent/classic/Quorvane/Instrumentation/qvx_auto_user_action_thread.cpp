// The auto-user-action thread: ten ticks a second expire the current action; every hundred ticks
// a sweep closes the pending actions older than the maximum duration.

#include <chrono>
#include <exception>
#include <thread>
#include <mutex>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_action_support.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager_state.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/kernel/exit_handlers.h"
#include "platform/time/clock.h"
#include "platform/time/clock_condition.h"

namespace qvx {

using namespace action_manager_detail;

namespace {

// Logs and reports a failure of a tick or a sweep; the thread goes on.
void reportFailure(const char* step, const std::string& reason) {
  const std::string text = platform::format("Auto user action thread %@ failed: %@", step, reason);
  QVXLog(Severe, autoAction, "%@", text);
  if (auto manager = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
    manager->monitoringEventWithName("SelfMonitoringErrorAutoUserActionThread", text);
  }
}

template <class Step>
void guarded(const char* name, Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    reportFailure(name, e.what());
  } catch (...) {
    reportFailure(name, "unknown exception");
  }
}

// The actions of the list older than the maximum duration, in list order, taken off the list.
std::vector<QVXAction::Ptr> takeExpired(std::vector<QVXAction::Ptr>& list, platform::Date now,
                                        int64_t maxDurationMicroseconds) {
  std::vector<QVXAction::Ptr> expired;
  std::erase_if(list, [&](const QVXAction::Ptr& action) {
    const auto start = action->getStartTime();
    if (!start || wholeMicroseconds(now.timeIntervalSinceDate(*start)) <= maxDurationMicroseconds) {
      return false;
    }
    expired.push_back(action);
    return true;
  });
  return expired;
}

// Waits on the platform clock (a test's manual clock only moves when the test moves it).
void waitFor(double seconds) {
  struct Waiter {
    std::mutex mutex;
    platform::ClockCondition condition{mutex};
  };
  // Never destroyed: the thread outlives static destruction.
  static Waiter* waiter = new Waiter;
  std::unique_lock lock(waiter->mutex);
  auto clock = platform::currentClock();
  std::uint64_t deadline = platform::machTimeNow() + platform::secondsToMachTime(seconds);
  while (waiter->condition.waitUntil(lock, deadline)) {
    if (auto now = platform::currentClock(); now != clock) {
      clock = now;
      deadline = platform::machTimeNow() + platform::secondsToMachTime(seconds);
    }
  }
}

// Closed when the process exits: from then on the thread touches nothing, so it never reads
// state that exit is destroying. Held while a tick or sweep runs.
struct ExitGate {
  std::mutex lock;
  bool exiting = false;
};

ExitGate& exitGate() {
  static ExitGate* gate = new ExitGate;
  return *gate;
}

void closeExitGate() {
  std::lock_guard guard(exitGate().lock);
  exitGate().exiting = true;
}

// Runs the step unless the process is exiting; then parks the thread for good.
template <class Step>
void unlessExiting(Step step) {
  {
    std::lock_guard guard(exitGate().lock);
    if (!exitGate().exiting) {
      step();
      return;
    }
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

namespace action_manager_detail {
void registerAutoUserActionThreadExit() {
  platform::registerAtExit(&closeExitGate);
}

[[noreturn]] void runAutoUserActionThread() {
  for (;;) {
    for (int tick = 0; tick < 100; ++tick) {
      waitFor(0.1);
      unlessExiting(&QVXInternalActionManager::autoUserActionTick);
    }
    unlessExiting(&QVXInternalActionManager::autoUserActionSweep);
  }
}
}  // namespace action_manager_detail

void QVXInternalActionManager::autoUserActionTick() {
  guarded("tick", [] { (void)checkCurrentAutoUserActionExists(); });
}

void QVXInternalActionManager::autoUserActionSweep() {
  guarded("sweep", [] {
    auto& s = state();
    std::lock_guard guard(s.actionLock);
    const platform::Date now = action_detail::agentNow();
    const auto properties = QVXCore::getPropertyManager();
    const int64_t maxDuration =
        wholeMicroseconds(static_cast<double>(properties->autoActionMaxDurationMilliseconds()) /
                          1000.0);
    const bool sendEmpty = properties->shouldSendEmptyAutoAction();
    for (const auto& action : takeExpired(s.pending, now, maxDuration)) {
      guarded("leave", [&action, sendEmpty] {
        if (!action->isEmpty() || sendEmpty) {
          QVXLog(All, autoAction, "Thread leaving expired pending auto user action %d",
                 action->tagId());
          action->leaveInternalAction();
        } else {
          QVXLog(All, autoAction, "Thread discarding expired pending auto user action %d",
                 action->tagId());
          action->discardInternalAction();
        }
      });
    }
    for (const auto& action : takeExpired(s.wrappers, now, maxDuration)) {
      QVXLog(All, autoAction, "Thread discarding expired wrapping action %d", action->tagId());
    }
  });
}

}  // namespace qvx
