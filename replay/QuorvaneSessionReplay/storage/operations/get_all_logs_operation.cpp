#include "replay/QuorvaneSessionReplay/storage/operations/get_all_logs_operation.h"

#include <optional>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/core/Utility/sr_logger.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"

namespace qvx::replay {
namespace get_all_logs_detail {
constexpr const char* kLogEntity = "DBLog";
}  // namespace get_all_logs_detail

GetAllLogsOperation::GetAllLogsOperation(VisitId visitId,
                                         std::shared_ptr<LogRepository> logRepository,
                                         Handler handler)
    : visitId_(std::move(visitId)),
      logRepository_(std::move(logRepository)),
      handler_(std::move(handler)) {}

GetAllLogsOperation::~GetAllLogsOperation() = default;

void GetAllLogsOperation::execute() {
  std::vector<std::shared_ptr<Log>> logs;
  std::optional<ReplayError> failure;
  try {
    const auto query =
        logRepository_->dbQueryFactory()->makeQuery(CoreDataQueryType::getLogBy(visitId_));
    auto outcome =
        logRepository_->dbClient()->fetch(get_all_logs_detail::kLogEntity, query, LogMapper());
    if (outcome.isSuccess()) {
      logs = std::move(outcome.value());
    } else {
      failure = outcome.error();
    }
  } catch (const ReplayError& error) {
    failure = error;
  }
  if (failure) {
    SRLogger::log(LogCategory::replayPersistence,
                  "It was not possible to retrieve logs due to error: " + failure->description(),
                  LogLevel::severe);
  }
  finish();
  if (handler_) handler_(logs);
}

}  // namespace qvx::replay
