/*
 * Runs one filtered read of the store for a visit's log rows and passes the resulting list to a
 * single handler. The entity name, query kind and mapper go to fetchModels, which fills a local
 * vector and returns an error when the read fails. Success and failure then share one ending, so a
 * failure differs only by the log line written before the handler runs.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/get_all_logs_operation.h"

#include <optional>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/operations/fetch_models.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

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
  const std::optional<ReplayError> failure =
      fetchModels(*logRepository_, get_all_logs_detail::kLogEntity,
                  CoreDataQueryType::getLogBy(visitId_), LogMapper(), logs);
  if (failure) {
    SRLogger::log(LogCategory::replayPersistence,
                  "It was not possible to retrieve logs due to error: " + failure->description(),
                  LogLevel::severe);
  }
  // The lambda captures by reference, so it relies on finishThen running it before logs goes out
  // of scope. With an empty handler the operation still finishes.
  finishThen([&] {
    if (handler_) handler_(logs);
  });
}

}  // namespace qvx::replay
