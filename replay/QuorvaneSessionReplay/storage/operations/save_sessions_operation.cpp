/*
 * Passes the whole list to the store client in one blocking call and turns the single outcome into
 * one of the two closures.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/save_sessions_operation.h"

#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

SaveSessionsOperation::SaveSessionsOperation(std::shared_ptr<SessionsRepository> sessionsRepository,
                                             std::vector<std::shared_ptr<Session>> sessions,
                                             SuccessHandler onSuccessHandler,
                                             ErrorHandler onErrorHandler)
    : sessionsRepository_(std::move(sessionsRepository)),
      sessions_(std::move(sessions)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorHandler_(std::move(onErrorHandler)) {}

SaveSessionsOperation::~SaveSessionsOperation() = default;

void SaveSessionsOperation::execute() {
  // There is one outcome for the whole list, so a failure does not tell the caller which session
  // caused it.
  const auto outcome = sessionsRepository_->dbClient()->save(sessions_, SessionMapper());
  if (!outcome.isSuccess()) {
    SRLogger::log(
        LogCategory::replayPersistence,
        "It was not possible to save all sessions due to error: " + outcome.error().description(),
        LogLevel::severe);
    // The closure reads the local outcome by reference, so it has to run before execute() returns.
    // An empty handler is allowed: the operation then just finishes.
    finishThen([&] {
      if (onErrorHandler_) onErrorHandler_(outcome.error());
    });
    return;
  }
  finishThen([&] {
    if (onSuccessHandler_) onSuccessHandler_();
  });
}

}  // namespace qvx::replay
