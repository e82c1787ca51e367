#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// Writes sessions through the repository's client (each found by its identifier and updated, or
// created), then calls the success handler; on failure it logs "It was not possible to save all
// sessions due to error: …" (Persistence, SEVERE) and calls the error handler. Either runs after
// finish().
class SaveSessionsOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void()>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  SaveSessionsOperation(std::shared_ptr<SessionsRepository> sessionsRepository,
                        std::vector<std::shared_ptr<Session>> sessions,
                        SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);
  ~SaveSessionsOperation() override;

  const std::shared_ptr<SessionsRepository>& sessionsRepository() const {
    return sessionsRepository_;
  }
  const std::vector<std::shared_ptr<Session>>& sessions() const { return sessions_; }
  const SuccessHandler& onSuccessHandler() const { return onSuccessHandler_; }
  const ErrorHandler& onErrorHandler() const { return onErrorHandler_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SessionsRepository> sessionsRepository_;
  const std::vector<std::shared_ptr<Session>> sessions_;
  const SuccessHandler onSuccessHandler_;
  const ErrorHandler onErrorHandler_;
};

}  // namespace qvx::replay
