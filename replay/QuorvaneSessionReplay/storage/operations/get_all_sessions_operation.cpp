/*
 * Loads the stored sessions through a mapper that tolerates broken rows, then filters, logs and
 * delivers. The mapper and execute() share one vector of skipped-row descriptions: the mapper
 * fills it during the fetch and execute() logs it afterwards. A row that cannot be rebuilt thus
 * costs one session and one log line, while a failure of the read itself ends in the error handler
 * with no sessions delivered.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/get_all_sessions_operation.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/operations/fetch_models.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/mapper_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace get_all_sessions_detail {

// The session mapper, except that a row it cannot rebuild (a MapperError) gives no session: the
// error's description is kept for the caller to log once the store's block has ended.
struct SkippingSessionMapper {
  using Model = SessionMapper::Model;
  using Entity = SessionMapper::Entity;

  // Not owned: it points at a local of execute(), which must outlive each use of this mapper.
  std::vector<std::string>* skipped;

  std::shared_ptr<Model> toModel(const Entity& row) const {
    try {
      return SessionMapper().toModel(row);
    } catch (const ReplayError& error) {
      // Only errors carrying the MapperError name count as a broken row. Others are rethrown
      // unchanged, so they are not mistaken for a skipped session.
      if (error.enumName() != MapperError::kName) throw;
      skipped->push_back(error.description());
      return nullptr;
    }
  }
};

}  // namespace get_all_sessions_detail

GetAllSessionsOperation::GetAllSessionsOperation(
    std::shared_ptr<SessionsRepository> sessionsRepository, std::vector<VisitId> exceptSessionIds,
    std::shared_ptr<LogManager> logManager, SuccessHandler onSuccessHandler,
    ErrorHandler onErrorHandler)
    : GetAllOperation<Session>(std::move(onSuccessHandler), std::move(onErrorHandler)),
      sessionsRepository_(std::move(sessionsRepository)),
      exceptSessionIds_(std::move(exceptSessionIds)),
      logManager_(std::move(logManager)) {}

GetAllSessionsOperation::~GetAllSessionsOperation() = default;

void GetAllSessionsOperation::execute() {
  std::vector<std::string> skipped;
  Items rows;
  const std::optional<ReplayError> failure = fetchModels(
      *sessionsRepository_, sessionsRepository_->sessionEntity(),
      CoreDataQueryType::getAllSessions(exceptSessionIds_),
      get_all_sessions_detail::SkippingSessionMapper{&skipped}, rows);
  // Null entries, which the mapper returns for broken rows, are dropped here and the order is
  // kept: rows A, null, C become sessions A, C. Handlers therefore need no null check.
  Items sessions;
  for (auto& session : rows) {
    if (session) sessions.push_back(std::move(session));
  }

  // This comes before the failure check, so rows skipped before a read failed are logged too.
  for (const auto& description : skipped) {
    SRLogger::log(LogCategory::replayPersistence,
                  "Skipping stored session that cannot be read: " + description, LogLevel::severe);
  }
  if (failure) {
    const std::string message =
        "It was not possible to retrieve all sessions due to error: " + failure->description();
    SRLogger::log(LogCategory::replayPersistence, message, LogLevel::severe);
    // The log manager is optional. Without one the message goes to SRLogger only.
    if (logManager_) logManager_->addLog(message, platform::Date::now(), std::nullopt);
    fail(*failure);
    return;
  }
  succeed(sessions);
}

}  // namespace qvx::replay
