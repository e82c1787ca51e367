#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// The main queue's side of the main run loop (platform/foundation/threads/run_loop.h). The main
// queue is never drained by a worker: only the main thread runs its blocks, through these calls.

// Runs, on the calling thread (the main thread), the main-queue blocks that were queued when it
// was called, in FIFO order. Returns how many ran.
std::size_t drainMainQueue();

// Whether blocks are waiting on the main queue.
bool mainQueueHasWork();

// Sets the function called (on the queuing thread, with no lock held) after each block is queued
// on the main queue, so that the main run loop wakes up. Pass nullptr to clear.
void setMainQueueWakeup(std::function<void()> wakeup);

// Whether the calling thread is the process's initial thread.
bool isMainThreadId();

}  // namespace platform
