#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/time/clock_condition.h"

namespace platform {

class Timer;

// Run-loop modes. Both behave the same; they are accepted for fidelity.
inline constexpr std::string_view kRunLoopDefaultMode = "default";
inline constexpr std::string_view kRunLoopCommonModes = "common";

// A thread's run loop: runs its timers and the blocks given to perform(); the main thread's run
// loop (main()) also runs the main dispatch queue. A run loop does work only while its thread runs
// it: tests and the demo pump the main run loop from the main thread:
//
//   RunLoop::main().runFor(2.0);                         // two seconds of main-thread life
//   ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 5.0));
//
// With a manual clock installed, runFor(s) MOVES the clock forward by s, stepping from deadline to
// deadline (its timers, perform-after-delay requests, dispatch asyncAfter work and timer sources),
// firing each at its time in deadline order and running main-queue work in between; runUntil()
// never moves a manual clock: it runs what is due and waits up to `timeoutSeconds` of REAL time for
// work from other threads. With the system clock both wait for real.
class RunLoop {
 public:
  // The main thread's run loop (never freed).
  static RunLoop& main();
  // The calling thread's run loop (the main run loop on the main thread).
  static RunLoop& current();

  // Schedules the timer on this run loop. Mode is accepted and ignored.
  void addTimer(const std::shared_ptr<Timer>& timer, std::string_view mode = kRunLoopDefaultMode);

  // Runs `block` on this run loop's thread at its next pass. Safe from any thread.
  void perform(std::function<void()> block);

  // Runs `block` on this run loop after `delay` seconds. Cancel with the returned timer's
  // invalidate(). Safe from any thread.
  std::shared_ptr<Timer> performAfterDelay(double delay, std::function<void()> block);

  // Runs the loop on the calling thread (which must be this loop's thread) for `seconds`.
  void runFor(double seconds);
  // Runs the loop until `done()` returns true (checked after each pass, and every millisecond
  // while idle, since other threads may make it true) or the time-out; returns whether it became
  // true.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
  // Runs the loop until it has handled some work (a block, a timer) or the platform clock has moved
  // on by `seconds`; never moves a manual clock. Returns whether work was handled.
  bool runMode(std::string_view mode, double seconds);

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  struct Private;

 private:
  explicit RunLoop(bool isMain);

  // One pass: main-queue blocks and performed blocks queued so far, then due timers in order.
  // Returns whether anything ran.
  bool runPass();
  std::optional<std::uint64_t> nextTimerDeadline();
  void wake();

  const bool isMain_;
  std::mutex mutex_;
  ClockCondition condition_{mutex_};
  std::deque<std::function<void()>> performed_;
  std::vector<std::shared_ptr<Timer>> timers_;
  bool woken_ = false;
};

}  // namespace platform
