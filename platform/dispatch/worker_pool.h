#pragma once

#include <functional>

namespace platform {

// The shared pool of worker threads behind the dispatch queues. Threads start on demand when no
// idle thread can take a job, up to kMaxWorkerThreads, and end after kWorkerIdleSeconds without
// work. Jobs beyond the bound wait in FIFO order.
inline constexpr int kMaxWorkerThreads = 64;
inline constexpr int kWorkerIdleSeconds = 5;

void submitToWorkerPool(std::function<void()> job);

// Runs `job`, reporting (not propagating) what it throws. Used for every block run on behalf of a
// queue outside its caller's stack.
void runReportingExceptions(const std::function<void()>& job, const char* what);

}  // namespace platform
