#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One step of a short busy wait of `spins` steps: a processor pause for the first half, then a
// yield to other threads.
inline void spinWaitStep(int step, int spins) {
  if (step < spins / 2) {
    cpuPause();
  } else {
    std::this_thread::yield();
  }
}

// Whether a busy wait can pay off on this machine: with one processor, the thread that is waited
// for cannot run while the waiter spins.
inline bool spinningPays() {
  static const bool pays = std::thread::hardware_concurrency() > 1;
  return pays;
}

// A busy wait of processor pauses, without system calls, until `ready()` holds or the steady
// clock passes `until`; answers ready(). Spinning pays off only while some processor would
// otherwise idle. A spinner that is taken off its processor (a long gap between two looks at the
// clock) has found the machine busy, and the gate then lets no one spin for a while, so that
// spinners do not take the processors' time from the thread they wait for: first for kQuiet,
// twice as long each time the machine is found busy again soon after, at most kLongestQuiet. Nor
// does it spin where there is only one processor.
//
// The clock is a parameter for tests; the agent uses `SpinGate`, on the steady clock.
template <class Clock>
class BasicSpinGate {
 public:
  template <class Ready>
  bool spinUntil(Ready&& ready, typename Clock::time_point until) {
    if (ready()) return true;
    if (!spinningPays()) return false;
    auto last = Clock::now();
    if (last.time_since_epoch().count() < quietUntil_.load(std::memory_order_relaxed)) {
      return false;
    }
    for (unsigned step = 1;; ++step) {
      cpuPause();
      if (ready()) return true;
      // The clock is read every few steps: a read can cost as much as many pauses.
      if (step % 32 != 0) continue;
      const auto now = Clock::now();
      if (now - last > kTakenOff) {
        keepQuiet(now);
        return ready();
      }
      if (now >= until) return ready();
      last = now;
    }
  }

  // A gap this long between two looks at the clock, a few dozen pauses apart, means the spinner
  // lost its processor to another thread (other pauses, such as interrupts, are shorter).
  static constexpr std::chrono::microseconds kTakenOff{500};
  static constexpr std::chrono::milliseconds kQuiet{100};
  static constexpr std::chrono::milliseconds kLongestQuiet{5000};
  static constexpr std::chrono::milliseconds kSoonAfter{1000};

 private:
  using Ticks = typename Clock::rep;

  static constexpr Ticks ticks(std::chrono::milliseconds length) {
    return std::chrono::duration_cast<typename Clock::duration>(length).count();
  }

  void keepQuiet(typename Clock::time_point now) {
    const Ticks at = now.time_since_epoch().count();
    const Ticks lastEnd = quietUntil_.load(std::memory_order_relaxed);
    Ticks length = ticks(kQuiet);
    if (lastEnd != 0 && at - lastEnd < ticks(kSoonAfter)) {
      length =
          std::min<Ticks>(2 * quietLength_.load(std::memory_order_relaxed), ticks(kLongestQuiet));
    }
    quietLength_.store(length, std::memory_order_relaxed);
    quietUntil_.store(at + length, std::memory_order_relaxed);
  }

  std::atomic<Ticks> quietUntil_{0};
  std::atomic<Ticks> quietLength_{0};
};

using SpinGate = BasicSpinGate<std::chrono::steady_clock>;

}  // namespace platform
