#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The base of the read operations that yield a list of T. It holds the two result closures and
// has no body of its own: a subclass's execute() finishes, then calls exactly one of them
// (through succeed() or fail()).
template <class T>
class GetAllOperation : public AsyncOperation {
 public:
  using Items = std::vector<std::shared_ptr<T>>;
  using SuccessHandler = std::function<void(const Items&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  const SuccessHandler& successHandler() const { return successHandler_; }
  const ErrorHandler& errorHandler() const { return errorHandler_; }

 protected:
  GetAllOperation(SuccessHandler successHandler, ErrorHandler errorHandler)
      : successHandler_(std::move(successHandler)), errorHandler_(std::move(errorHandler)) {}

  // finish(), then the success closure with `items`.
  void succeed(const Items& items) {
    finishThen([&] {
      if (successHandler_) successHandler_(items);
    });
  }
  // finish(), then the error closure with `error`.
  void fail(const ReplayError& error) {
    finishThen([&] {
      if (errorHandler_) errorHandler_(error);
    });
  }

 private:
  const SuccessHandler successHandler_;
  const ErrorHandler errorHandler_;
};

}  // namespace qvx::replay
