#pragma once

#include <functional>
#include <string>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The base of the operations that report a plain success or one error: it holds the two closures
// and calls exactly one of them, after finish().
class CompletionOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void()>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  const SuccessHandler& onSuccessHandler() const { return onSuccessHandler_; }
  const ErrorHandler& onErrorHandler() const { return onErrorHandler_; }

 protected:
  CompletionOperation(SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
      : onSuccessHandler_(std::move(onSuccessHandler)),
        onErrorHandler_(std::move(onErrorHandler)) {}

  // finish(), then the success closure.
  void succeed() {
    finishThen([this] {
      if (onSuccessHandler_) onSuccessHandler_();
    });
  }
  // finish(), then the error closure with `error`.
  void fail(const ReplayError& error) {
    finishThen([&] {
      if (onErrorHandler_) onErrorHandler_(error);
    });
  }
  // Logs `prefix` followed by the error's description (SEVERE, in `category`), then fail().
  void failLogging(LogCategory category, const std::string& prefix, const ReplayError& error);

 private:
  const SuccessHandler onSuccessHandler_;
  const ErrorHandler onErrorHandler_;
};

}  // namespace qvx::replay
