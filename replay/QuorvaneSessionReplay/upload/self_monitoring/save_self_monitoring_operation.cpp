/*
 * Stores one self-monitoring record through the repository's database client. The mapper passed to
 * save goes with the record, and the outcome decides whether the operation ends in failLogging or
 * in succeed.
 */
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/save_self_monitoring_operation.h"

#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/self_monitoring_serialized_data_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"

namespace qvx::replay {

SaveSelfMonitoringOperation::SaveSelfMonitoringOperation(
    std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository,
    std::shared_ptr<SelfMonitoringSerializedData> selfMoData, SuccessHandler onSuccessHandler,
    ErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      selfMoRepository_(std::move(selfMoRepository)),
      selfMoData_(std::move(selfMoData)) {}

void SaveSelfMonitoringOperation::execute() {
  // The client's save is given a list, so the single record is wrapped in a vector of one. The
  // repository is dereferenced untested and must not be null.
  const auto outcome = selfMoRepository_->dbClient()->save(
      std::vector<std::shared_ptr<SelfMonitoringSerializedData>>{selfMoData_},
      SelfMonitoringSerializedDataMapper());
  if (!outcome.isSuccess()) {
    failLogging(LogCategory::replayPersistence,
                "It was not possible to save the self monitoring data due to error: ",
                outcome.error());
    // Leaves before succeed, so a failed save is not also reported as a success.
    return;
  }
  succeed();
}

}  // namespace qvx::replay
