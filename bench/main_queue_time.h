#pragma once

// The main thread's share of work that runs on other threads: while it waits, the main thread
// runs the main queue's blocks as they arrive, and only its CPU time inside them counts.

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/cpu_ratio.h"
#include "platform/dispatch/main_queue.h"

namespace qvx::bench {

// Runs the main queue's blocks as they come until `done` (at most a minute); answers the main
// thread's CPU seconds inside them. Between blocks the thread waits without counting.
inline double runMainQueueUntil(const std::atomic<bool>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  double busy = 0;
  while (!done.load() && std::chrono::steady_clock::now() < giveUp) {
    if (!platform::mainQueueHasWork()) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      continue;
    }
    const double before = threadCpuNanoseconds();
    platform::drainMainQueue();
    busy += threadCpuNanoseconds() - before;
  }
  return busy * 1e-9;
}

}  // namespace qvx::bench
