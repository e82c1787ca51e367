/*
 * Makes one direct fetch on the repository's database client and splits the result into a success
 * or an error ending. The handlers live in the base class, which is reached through succeed and
 * fail. There is no query to build, so there is no step before the fetch that has to turn an
 * exception into an error.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/get_all_self_monitoring_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/self_monitoring_serialized_data_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

GetAllSelfMonitoringOperation::GetAllSelfMonitoringOperation(
    std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository,
    SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
    : GetAllOperation<SelfMonitoringSerializedData>(std::move(onSuccessHandler),
                                                    std::move(onErrorHandler)),
      selfMoRepository_(std::move(selfMoRepository)) {}

GetAllSelfMonitoringOperation::~GetAllSelfMonitoringOperation() = default;

void GetAllSelfMonitoringOperation::execute() {
  // The null query is what makes the read cover every record of the entity.
  auto outcome = selfMoRepository_->dbClient()->fetch(selfMoRepository_->selfMoEntity(), nullptr,
                                                      SelfMonitoringSerializedDataMapper());
  if (!outcome.isSuccess()) {
    SRLogger::log(LogCategory::sessionReplay,
                  "It was not possible to retrieve monitoring data due to error: " +
                      outcome.error().description(),
                  LogLevel::severe);
    fail(outcome.error());
    // Without this return the code would go on to read the value of a failed outcome.
    return;
  }
  succeed(outcome.value());
}

}  // namespace qvx::replay
