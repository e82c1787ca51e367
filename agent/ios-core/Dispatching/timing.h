#pragma once

#include <functional>
#include <memory>

#include "agent/ios-core/Contracts/cancellable.h"

namespace qvx {

// A scheduler of one timer at a time.
class Timing {
 public:
  // Receives the scheduler whose timer fired.
  using Block = std::function<void(Timing&)>;

  virtual ~Timing() = default;
  // Schedules a timer firing after `interval` seconds (again and again when `repeats`).
  virtual std::shared_ptr<Cancellable> schedule(double interval, bool repeats, Block block) = 0;
  // Invalidates the current timer, if any, and forgets it.
  virtual void invalidate() = 0;
};

}  // namespace qvx
