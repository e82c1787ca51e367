#pragma once

#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/get_all_operation.h"

namespace qvx::replay {

class LogManager;
class SessionsRepository;

// Loads every stored session except those of the given visits, in the store's order, and hands
// them to the success handler.
//
// A row that cannot be rebuilt into a session (its mapping throws a MapperError: a stored session
// text "-5-2", an unknown event kind) is left out with the line "Skipping stored session that
// cannot be read: …" (Persistence, SEVERE); the other sessions are delivered, so one broken row
// does not stall the upload and the recovery of space for good.
//
// When the query cannot be made or the store fails, the line "It was not possible to retrieve all
// sessions due to error: …" is logged (Persistence, SEVERE) and stored as a replay log line of the
// current session through the log manager; then the error handler gets the error.
class GetAllSessionsOperation : public GetAllOperation<Session> {
 public:
  GetAllSessionsOperation(std::shared_ptr<SessionsRepository> sessionsRepository,
                          std::vector<VisitId> exceptSessionIds,
                          std::shared_ptr<LogManager> logManager, SuccessHandler onSuccessHandler,
                          ErrorHandler onErrorHandler);
  ~GetAllSessionsOperation() override;

  const std::shared_ptr<SessionsRepository>& sessionsRepository() const {
    return sessionsRepository_;
  }
  const std::vector<VisitId>& exceptSessionIds() const { return exceptSessionIds_; }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }
  const SuccessHandler& onSuccessHandler() const { return successHandler(); }
  const ErrorHandler& onErrorHandler() const { return errorHandler(); }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SessionsRepository> sessionsRepository_;
  const std::vector<VisitId> exceptSessionIds_;
  const std::shared_ptr<LogManager> logManager_;
};

}  // namespace qvx::replay
