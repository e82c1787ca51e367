#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/foundation/threads/operation_queue.h"
#include "replay/QuorvaneSessionReplay/core/Utility/replay_error.h"
#include "replay/QuorvaneSessionReplay/storage/session.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"

namespace qvx::replay {

// Saves sessions through the repository when run on the worker's queue, then calls the success
// handler, or the error handler with the error. A placeholder until the session storage lands:
// running it saves nothing yet and calls neither handler.
class SaveSessionsOperation : public platform::Operation {
 public:
  using SuccessHandler = std::function<void()>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  SaveSessionsOperation(std::shared_ptr<SessionsRepository> sessionsRepository,
                        std::vector<std::shared_ptr<Session>> sessions,
                        SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
      : sessionsRepository_(std::move(sessionsRepository)),
        sessions_(std::move(sessions)),
        onSuccessHandler_(std::move(onSuccessHandler)),
        onErrorHandler_(std::move(onErrorHandler)) {}

  const std::shared_ptr<SessionsRepository>& sessionsRepository() const {
    return sessionsRepository_;
  }
  const std::vector<std::shared_ptr<Session>>& sessions() const { return sessions_; }
  const SuccessHandler& onSuccessHandler() const { return onSuccessHandler_; }
  const ErrorHandler& onErrorHandler() const { return onErrorHandler_; }

 protected:
  void main() override {}

 private:
  std::shared_ptr<SessionsRepository> sessionsRepository_;
  std::vector<std::shared_ptr<Session>> sessions_;
  SuccessHandler onSuccessHandler_;
  ErrorHandler onErrorHandler_;
};

}  // namespace qvx::replay
