#pragma once

#include <memory>

#include "platform/foundation/threads/timer.h"

namespace qvx {

// Something scheduled that can be called off.
class Cancellable {
 public:
  virtual ~Cancellable() = default;
  virtual void cancel() = 0;
};

// A Cancellable over one run-loop timer: cancelling invalidates the timer.
class TimerCancellable final : public Cancellable {
 public:
  explicit TimerCancellable(std::shared_ptr<platform::Timer> timer) : timer_(std::move(timer)) {}
  void cancel() override {
    if (timer_) timer_->invalidate();
  }

 private:
  std::shared_ptr<platform::Timer> timer_;
};

}  // namespace qvx
