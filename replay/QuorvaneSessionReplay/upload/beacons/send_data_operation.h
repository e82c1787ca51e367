#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The base of the two job senders: the job and the two closures, one of which runs exactly once,
// after finish(), for an operation that ran (a cancelled one calls neither).
template <typename T>
class SendDataOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const std::shared_ptr<T>&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  const std::shared_ptr<T>& data() const { return data_; }

 protected:
  SendDataOperation(std::shared_ptr<T> data, SuccessHandler successHandler,
                    ErrorHandler errorHandler)
      : data_(std::move(data)),
        successHandler_(std::move(successHandler)),
        errorHandler_(std::move(errorHandler)) {}

  void succeed() {
    finishThen([this] {
      if (successHandler_) successHandler_(data_);
    });
  }
  void fail(const ReplayError& error) {
    finishThen([&] {
      if (errorHandler_) errorHandler_(error);
    });
  }

 private:
  const std::shared_ptr<T> data_;
  const SuccessHandler successHandler_;
  const ErrorHandler errorHandler_;
};

}  // namespace qvx::replay
