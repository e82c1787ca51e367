#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/dispatch_time.h"

namespace platform {

class DispatchQueue;

// A timer source: queues its event handler on its queue at a deadline and then, when repeating,
// every interval after it. It is made suspended: resume() starts it. Events that come due while
// it is suspended are delivered once on resume(). cancel() stops it for good and queues the cancel
// handler. The timer keeps working only while someone holds the shared_ptr; freeing it stops it.
class DispatchSourceTimer : public std::enable_shared_from_this<DispatchSourceTimer> {
 public:
  static std::shared_ptr<DispatchSourceTimer> make(std::shared_ptr<DispatchQueue> queue);
  ~DispatchSourceTimer();

  // First event at `deadline`, then every `repeatingSeconds` (<= 0: once). Rescheduling replaces
  // the previous schedule. `leewaySeconds` is kept but not used.
  void schedule(DispatchTime deadline, double repeatingSeconds = 0, double leewaySeconds = 0);

  void setEventHandler(std::function<void()> handler);
  void setCancelHandler(std::function<void()> handler);

  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;

  struct State;

 private:
  explicit DispatchSourceTimer(std::shared_ptr<DispatchQueue> queue);
  std::shared_ptr<State> state_;
};

}  // namespace platform
