/*
 * Forwards closures to the wrapped platform queue, so that blocking, immediate and delayed work
 * given to a Dispatching or its copies lands on the same serial queue.
 */
#include "agent/ios-core/Dispatching/dispatching.h"

#include <utility>

namespace qvx {

Dispatching Dispatching::serial(std::string label) {
  return Dispatching(platform::DispatchQueue::make(
      std::move(label), platform::DispatchQoS::unspecified, platform::DispatchQueueAttributes::none,
      platform::DispatchAutoreleaseFrequency::inherit, nullptr));
}

void Dispatching::sync(const std::function<void()>& execute) const {
  queue_->sync(execute);
}

void Dispatching::async(std::function<void()> execute) const {
  // Moved, because the closure has to outlive this call.
  queue_->async(std::move(execute));
}

void Dispatching::asyncAfter(platform::DispatchTime deadline, std::function<void()> execute) const {
  queue_->asyncAfter(deadline, std::move(execute));
}

}  // namespace qvx
