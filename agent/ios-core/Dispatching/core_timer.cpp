/*
 * Puts a run-loop timer behind the Timing interface: schedule() arms it on the main run loop and
 * remembers it under lock_, and invalidate() takes it out under the same lock before stopping it.
 */
#include "agent/ios-core/Dispatching/core_timer.h"

#include <utility>

#include "platform/foundation/threads/run_loop.h"

namespace qvx {

std::shared_ptr<CoreTimer> CoreTimer::make() {
  return std::shared_ptr<CoreTimer>(new CoreTimer());
}

std::shared_ptr<Cancellable> CoreTimer::schedule(double interval, bool repeats, Block block) {
  std::weak_ptr<CoreTimer> weakSelf = weak_from_this();
  auto timer = platform::Timer::make(interval, repeats,
                                     [weakSelf, block = std::move(block)](platform::Timer&) {
                                       // The locked pointer keeps the CoreTimer alive for as long
                                       // as its block runs.
                                       if (auto self = weakSelf.lock()) {
                                         if (block) block(*self);
                                       }
                                     });
  platform::RunLoop::main().addTimer(timer, platform::kRunLoopCommonModes);
  {
    std::lock_guard guard(lock_);
    timer_ = timer;
  }
  return std::make_shared<TimerCancellable>(std::move(timer));
}

void CoreTimer::invalidate() {
  std::shared_ptr<platform::Timer> current;
  {
    std::lock_guard guard(lock_);
    current = std::move(timer_);
    timer_.reset();
  }
  // Called after lock_ is released, so that nothing it sets off can deadlock on the non-recursive
  // mutex.
  if (current) current->invalidate();
}

std::shared_ptr<platform::Timer> CoreTimer::timer() const {
  std::lock_guard guard(lock_);
  return timer_;
}

}  // namespace qvx
