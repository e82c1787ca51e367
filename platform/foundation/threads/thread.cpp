/*
 * Ties threads to Thread objects through a thread-local: current() fills it on first use, and
 * start() presets it on the threads it launches, so the block finds the same object that make()
 * returned. Names are guarded by nameMutex_, and each change raises a process-wide count that lets
 * readers cache them. Sleeping follows the platform clock, and work for the main thread goes
 * through its queue or run loop.
 */
#include "platform/foundation/threads/thread.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <thread>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/kernel/signal_stack.h"
#include "platform/time/clock.h"
#include "platform/time/clock_condition.h"
#include "platform/time/manual_clock.h"

namespace platform {
namespace {

thread_local std::shared_ptr<Thread> tCurrent;

// Numbers of the threads other than the main thread, which is 1.
std::atomic<std::uint64_t> gNextThreadNumber{2};

std::atomic<std::uint64_t> gNameChanges{0};

}  // namespace

// Relaxed order is enough, as the counter only has to hand out distinct numbers.
Thread::Thread(bool isMain)
    : isMain_(isMain),
      number_(isMain ? 1 : gNextThreadNumber.fetch_add(1, std::memory_order_relaxed)) {}

bool Thread::isMainThread() {
  return isMainThreadId();
}

std::shared_ptr<Thread> Thread::mainThread() {
  // Deliberately never destroyed, so the object remains usable during static destruction.
  static const auto* main = new std::shared_ptr<Thread>(std::make_shared<Thread>(true));
  return *main;
}

std::shared_ptr<Thread> Thread::current() {
  if (!tCurrent) tCurrent = isMainThread() ? mainThread() : std::make_shared<Thread>(false);
  return tCurrent;
}

std::shared_ptr<Thread> Thread::make(std::function<void()> block) {
  auto thread = std::make_shared<Thread>(false);
  thread->block_ = std::move(block);
  return thread;
}

void Thread::start() {
  {
    std::lock_guard<std::mutex> guard(nameMutex_);
    // Tested and set under the lock, so of two concurrent calls only one launches a thread.
    // Objects made by current() have no block to run.
    if (started_ || !block_) return;
    started_ = true;
  }
  std::thread([self = shared_from_this()] {
    ThreadSignalStack signalStack;
    tCurrent = self;
    // An exception leaving a std::thread function would terminate the process.
    try {
      self->block_();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "thread \"%s\": uncaught exception: %s\n", self->name().c_str(),
                   e.what());
    } catch (...) {
      std::fprintf(stderr, "thread \"%s\": uncaught exception\n", self->name().c_str());
    }
    tCurrent.reset();
  }).detach();
}

std::string Thread::name() const {
  if (isMain_) return "main";
  std::lock_guard<std::mutex> guard(nameMutex_);
  return name_;
}

void Thread::setName(std::string name) {
  {
    std::lock_guard<std::mutex> guard(nameMutex_);
    name_ = std::move(name);
  }
  // Raised after the name is stored, so a reader that sees the new count also finds the new name.
  gNameChanges.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t Thread::nameChanges() {
  return gNameChanges.load(std::memory_order_acquire);
}

std::string Thread::description() const {
  std::string threadName = name();
  if (threadName.empty()) threadName = "(null)";
  // Room for "0x", two digits per byte and the final zero: 19 characters with 8-byte pointers.
  char address[2 + 2 * sizeof(std::uintptr_t) + 1];
  std::snprintf(address, sizeof address, "0x%jx",
                static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(this)));
  return "<NSThread: " + std::string(address) + ">{number = " + std::to_string(number_) +
         ", name = " + threadName + "}";
}

void Thread::sleepForTimeInterval(double seconds) {
  const std::shared_ptr<Clock> clock = currentClock();
  // The sleep starts now: a manual clock moved on after this reading (even before this thread
  // reaches its wait) counts towards it.
  const std::uint64_t deadline = clock->machTime() + secondsToMachTime(seconds);
  if (clock->isManual()) {
    if (auto* manual = dynamic_cast<ManualClock*>(clock.get()); manual && manual->sleepsAdvanceClock()) {
      manual->advanceTo(deadline);
      return;
    }
  }
  std::mutex mutex;
  ClockCondition condition(mutex);
  std::unique_lock<std::mutex> lock(mutex);
  while (condition.waitUntil(lock, deadline)) {
  }
}

void Thread::performOnMainThread(std::function<void()> block, bool waitUntilDone) {
  // Waiting for the main queue here would deadlock, since this same thread has to drain it.
  if (waitUntilDone && isMainThread()) {
    block();
  } else if (waitUntilDone) {
    DispatchQueue::main()->sync(block);
  } else {
    RunLoop::main().perform(std::move(block));
  }
}

}  // namespace platform
