#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_time.h"

namespace qvx {

// One serial queue behind an interface, so that a service can be handed its queue. The closures
// run on the queue one at a time, in submission order. sync and syncReturning must not be called
// from a closure that already runs on the same queue.
class DispatchingProtocol {
 public:
  virtual ~DispatchingProtocol() = default;

  virtual const std::shared_ptr<platform::DispatchQueue>& queue() const = 0;
  // Runs the closure on the queue and returns when it has run.
  virtual void sync(const std::function<void()>& execute) const = 0;
  // Enqueues the closure and returns at once.
  virtual void async(std::function<void()> execute) const = 0;
  // Enqueues the closure to run at the deadline.
  virtual void asyncAfter(platform::DispatchTime deadline, std::function<void()> execute) const = 0;

  // Like sync, handing back what the closure returns.
  template <class F>
  std::invoke_result_t<F&> syncReturning(F&& execute) const {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      sync([&] { execute(); });
    } else {
      std::optional<R> result;
      sync([&] { result.emplace(execute()); });
      return std::move(*result);
    }
  }
};

}  // namespace qvx
