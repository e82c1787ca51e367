#pragma once

#include <memory>
#include <string>

#include "agent/ios-core/Dispatching/dispatching_protocol.h"

namespace qvx {

// A service's serial queue, held by value: the queue lives as long as any holder.
class Dispatching final : public DispatchingProtocol {
 public:
  explicit Dispatching(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}

  // A new serial queue with the given label, quality of service unspecified, no attributes and
  // no target, as the service factories make them.
  static Dispatching serial(std::string label);

  const std::shared_ptr<platform::DispatchQueue>& queue() const override { return queue_; }
  void sync(const std::function<void()>& execute) const override;
  void async(std::function<void()> execute) const override;
  void asyncAfter(platform::DispatchTime deadline, std::function<void()> execute) const override;

  // Template forms, avoiding the std::function of the interface on hot paths.
  template <class F>
  std::invoke_result_t<F&> syncReturning(F&& execute) const {
    return queue_->sync(std::forward<F>(execute));
  }

 private:
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace qvx
