/*
 * Deletes a batch of self-monitoring records with one query. execute builds the query from the
 * records and runs it through the repository's client, and brings both ways of failing, a thrown
 * ReplayError and an unsuccessful outcome, to a single catch.
 */
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/remove_self_monitoring_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"

namespace qvx::replay {

RemoveSelfMonitoringOperation::RemoveSelfMonitoringOperation(
    std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMonitoringSerializedDataRepository,
    Records selfMonitoringSerializedData, SuccessHandler onSuccessHandler,
    ErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      selfMonitoringSerializedDataRepository_(std::move(selfMonitoringSerializedDataRepository)),
      selfMonitoringSerializedData_(std::move(selfMonitoringSerializedData)) {}

RemoveSelfMonitoringOperation::~RemoveSelfMonitoringOperation() = default;

void RemoveSelfMonitoringOperation::execute() {
  // Dereferenced without a test, so the repository must not be null.
  const auto& repository = *selfMonitoringSerializedDataRepository_;
  try {
    const auto query = repository.makeRemoveQuery(selfMonitoringSerializedData_);
    const auto outcome = repository.dbClient()->deleteEntities(repository.selfMoEntity(), query);
    // Thrown so that a store failure takes the same logging path as a query that could not be
    // built.
    if (!outcome.isSuccess()) throw outcome.error();
  } catch (const ReplayError& error) {
    failLogging(LogCategory::replayPersistence,
                "It was not possible to remove all selfMonitoringSerializedData due to error: ",
                error);
    // Without this return a failed removal would go on to report success as well.
    return;
  }
  succeed();
}

}  // namespace qvx::replay
