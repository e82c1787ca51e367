/*
 * Runs a thread's timers and queued blocks on whichever thread calls runFor(), runUntil() or
 * runMode(). Each of these repeats runPass() and, when idle, sleeps on condition_ until the next
 * deadline or a wake-up. Adding work, from any thread, changes performed_ or timers_ under mutex_,
 * sets woken_ and notifies; the waits check woken_ under the same mutex, so work queued between a
 * pass and the wait is not slept through. Blocks and timer callbacks run with mutex_ released and
 * may therefore call back into the loop.
 */
#include "platform/foundation/threads/run_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/threads/timer.h"
#include "platform/time/clock.h"
#include "platform/time/deadline_source.h"
#include "platform/time/manual_clock.h"

namespace platform {
namespace {

// Work that keeps queuing more work may hold a manual-clock run at one instant for at most this
// many passes before time moves on.
constexpr int kMaxPassesPerInstant = 1000;

// How often runUntil() looks at its condition while nothing wakes the loop.
constexpr std::chrono::milliseconds kPollInterval{1};
constexpr std::uint64_t kPollIntervalNs = 1'000'000;

// An exception ends only the block that threw it; the pass goes on with the next one.
void runBlock(const std::function<void()>& block) {
  try {
    block();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run loop: a block threw an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "run loop: a block threw an exception\n");
  }
}

// Sanitizer builds run the same work several times slower, so a caller's patience grows with them:
// what takes a second here takes seconds there, and a wait's limit is only a safety net.
#if defined(__SANITIZE_THREAD__)
constexpr double kPatience = 4.0;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kPatience = 2.0;
#else
constexpr double kPatience = 1.0;
#endif

// Compares before adding, so the sum cannot wrap: with 5 left below UINT64_MAX, adding 10 gives
// UINT64_MAX, a deadline that is in practice never reached.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

struct RunLoop::Private {
  static void checkThread([[maybe_unused]] const RunLoop& loop) {
#ifndef NDEBUG
    if (loop.isMain_ && !isMainThreadId()) {
      std::fprintf(stderr,
                   "run loop: programming error: the main run loop run off the main thread\n");
      std::abort();
    }
#endif
  }
};

RunLoop::RunLoop(bool isMain) : isMain_(isMain) {}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
  static RunLoop* loop = [] {
    auto* made = new RunLoop(true);  // never freed
    // The loop is never freed, so the pointer captured here stays valid even during process
    // shutdown.
    setMainQueueWakeup([made] { made->wake(); });
    return made;
  }();
  return *loop;
}

RunLoop& RunLoop::current() {
  if (isMainThreadId()) return main();
  // Lives until its thread exits, so a reference to it must not be kept beyond that.
  thread_local std::unique_ptr<RunLoop> loop(new RunLoop(false));
  return *loop;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, std::string_view /*mode*/) {
  if (!timer || !timer->isValid()) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Adding a timer twice leaves one entry, so it does not fire twice per deadline.
    if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) {
      timers_.push_back(timer);
    }
    woken_ = true;
  }
  condition_.notifyAll();
}

void RunLoop::perform(std::function<void()> block) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    performed_.push_back(std::move(block));
    woken_ = true;
  }
  condition_.notifyAll();
}

std::shared_ptr<Timer> RunLoop::performAfterDelay(double delay, std::function<void()> block) {
  auto timer = Timer::make(delay, false, [block = std::move(block)](Timer&) { block(); });
  addTimer(timer, kRunLoopDefaultMode);
  return timer;
}

void RunLoop::wake() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    woken_ = true;
  }
  condition_.notifyAll();
}

std::optional<std::uint64_t> RunLoop::nextTimerDeadline() {
  // Destroying a timer destroys its block and captures, which may call into this loop. Being
  // declared before the guard, this vector is destroyed after the mutex is released.
  std::vector<std::shared_ptr<Timer>> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> guard(mutex_);
  std::optional<std::uint64_t> earliest;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (!(*it)->isValid()) {
      dropped.push_back(std::move(*it));
      it = timers_.erase(it);
      continue;
    }
    const std::uint64_t at = (*it)->fireTime_.load();
    if (!earliest || at < *earliest) earliest = at;
    ++it;
  }
  return earliest;
}

bool RunLoop::runPass() {
  bool ran = false;
  std::deque<std::function<void()>> blocks;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    woken_ = false;
    // Takes only what is queued so far: a block that calls perform() queues for the next pass. As
    // woken_ is cleared in the same locked step, such a call sets it again and the next wait is
    // skipped.
    blocks.swap(performed_);
  }
  if (isMain_ && drainMainQueue() > 0) ran = true;
  for (const auto& block : blocks) runBlock(block);
  ran = ran || !blocks.empty();
  blocks.clear();

  // Due timers, earliest first.
  const std::uint64_t now = machTimeNow();
  // The earliest timer is chosen anew each round, because a callback may add or invalidate timers.
  // Among equal times the one added first wins.
  for (;;) {
    std::shared_ptr<Timer> due;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (const auto& timer : timers_) {
        const std::uint64_t at = timer->fireTime_.load();
        if (timer->isValid() && at <= now && (!due || at < due->fireTime_.load())) due = timer;
      }
      if (!due) break;
      const std::uint64_t at = due->fireTime_.load();
      if (due->repeats_) {
        const std::uint64_t interval = secondsToMachTime(due->interval_);
        std::uint64_t next = saturatingAdd(at, interval);
        // With at = 100, interval = 30 and now = 175, 130 is already past, so next = 100 + (75 /
        // 30 + 1) * 30 = 190: the fires at 130 and 160 are dropped and the rhythm is kept.
        if (next <= now) next = at + ((now - at) / interval + 1) * interval;  // skip missed fires
        due->fireTime_.store(next);
      } else {
        // Parks the one-shot timer, so that a run nested in its own block does not fire it again
        // before invalidate() below.
        due->fireTime_.store(UINT64_MAX);
      }
    }
    if (due->block_) due->block_(*due);
    if (!due->repeats_) due->invalidate();
    ran = true;
  }
  nextTimerDeadline();  // drops invalidated timers
  return ran;
}

void RunLoop::runFor(double seconds) {
  Private::checkThread(*this);
  const std::shared_ptr<Clock> clock = currentClock();
  auto* manual = dynamic_cast<ManualClock*>(clock.get());
  const std::uint64_t target = saturatingAdd(clock->machTime(), secondsToMachTime(seconds));
  int passesAtInstant = 0;
  for (;;) {
    const bool ran = runPass();
    const std::uint64_t now = clock->machTime();
    // Checked after the pass, so work due exactly at the target still runs, and zero seconds still
    // gives one pass.
    if (now >= target) break;
    bool pending = isMain_ && mainQueueHasWork();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      pending = pending || !performed_.empty();
    }
    if (manual != nullptr) {
      // Manual time stands still while work keeps appearing, so everything due at this instant is
      // handled before the clock moves.
      if ((ran || pending) && ++passesAtInstant < kMaxPassesPerInstant) continue;
      passesAtInstant = 0;
      std::optional<std::uint64_t> next = nextTimerDeadline();
      if (std::optional<std::uint64_t> other = nextClockDeadline();
          other && (!next || *other < *next)) {
        next = other;
      }
      // With now = 0, target = 10 and deadlines 3 and 4, the clock steps to 3, 4 and 10. An
      // overdue deadline counts as now, so the clock is never asked to go back.
      const std::uint64_t step = next && *next < target ? std::max(*next, now) : target;
      manual->advanceTo(step);
      continue;
    }
    if (pending) continue;
    std::uint64_t wakeAt = target;
    if (std::optional<std::uint64_t> next = nextTimerDeadline(); next && *next < wakeAt) {
      wakeAt = *next;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!woken_) condition_.waitUntil(lock, wakeAt);
  }
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  Private::checkThread(*this);
  timeoutSeconds *= kPatience;
  // The limit under a manual clock, which does not advance by itself. The cap of 1e6 seconds keeps
  // the nanosecond sum within range.
  const auto realLimit = std::chrono::steady_clock::now() +
                         std::chrono::nanoseconds(secondsToMachTime(std::min(timeoutSeconds, 1e6)));
  const std::uint64_t clockLimit = saturatingAdd(machTimeNow(), secondsToMachTime(timeoutSeconds));
  for (;;) {
    runPass();
    if (done()) return true;
    const bool manual = currentClock()->isManual();
    if (manual ? std::chrono::steady_clock::now() >= realLimit : machTimeNow() >= clockLimit) {
      // Asked once more, since another thread may have finished since the check above.
      return done();
    }
    std::uint64_t wakeAt = clockLimit;
    if (std::optional<std::uint64_t> next = nextTimerDeadline(); next && *next < wakeAt) {
      wakeAt = *next;
    }
    // `done` may be made true by other threads without waking the loop: look again soon.
    const auto poll = std::chrono::steady_clock::now() + kPollInterval;
    std::unique_lock<std::mutex> lock(mutex_);
    if (woken_) continue;
    if (manual) {
      condition_.waitReal(lock, std::min(realLimit, poll));
    } else {
      wakeAt = std::min(wakeAt, saturatingAdd(machTimeNow(), kPollIntervalNs));
      condition_.waitUntil(lock, wakeAt);
    }
  }
}

bool RunLoop::runMode(std::string_view /*mode*/, double seconds) {
  Private::checkThread(*this);
  const std::uint64_t limit = saturatingAdd(machTimeNow(), secondsToMachTime(seconds));
  for (;;) {
    // One pass may handle several blocks and timers before this returns.
    if (runPass()) return true;
    if (machTimeNow() >= limit) return false;
    std::uint64_t wakeAt = limit;
    if (std::optional<std::uint64_t> next = nextTimerDeadline(); next && *next < wakeAt) {
      wakeAt = *next;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!woken_) condition_.waitUntil(lock, wakeAt);
  }
}

}  // namespace platform
