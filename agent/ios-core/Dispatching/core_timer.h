#pragma once

#include <memory>
#include <mutex>

#include "agent/ios-core/Dispatching/timing.h"
#include "platform/foundation/threads/timer.h"

namespace qvx {

// A Timing over a run-loop timer on the main run loop (common modes), so it also fires while the
// user scrolls. The timer's block holds the CoreTimer weakly: once its owner has let it go, a
// timer that is still scheduled fires into nothing. Made only through make(), so that it is always
// shared-owned and can be held weakly.
class CoreTimer final : public Timing, public std::enable_shared_from_this<CoreTimer> {
 public:
  static std::shared_ptr<CoreTimer> make();

  // Schedules a new timer and keeps it as the current one; an earlier current timer is forgotten,
  // not invalidated (callers that reschedule invalidate or cancel first).
  std::shared_ptr<Cancellable> schedule(double interval, bool repeats, Block block) override;
  void invalidate() override;

  // The current timer (none before schedule() and after invalidate()).
  std::shared_ptr<platform::Timer> timer() const;

 private:
  CoreTimer() = default;

  mutable std::mutex lock_;
  std::shared_ptr<platform::Timer> timer_;
};

}  // namespace qvx
