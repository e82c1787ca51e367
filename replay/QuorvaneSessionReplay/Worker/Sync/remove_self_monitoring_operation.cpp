#include "replay/QuorvaneSessionReplay/Worker/Sync/remove_self_monitoring_operation.h"

#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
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
  const auto& repository = *selfMonitoringSerializedDataRepository_;
  std::vector<std::string> identifiers;
  identifiers.reserve(selfMonitoringSerializedData_.size());
  for (const auto& record : selfMonitoringSerializedData_) {
    identifiers.push_back(record->identifier());
  }
  std::shared_ptr<DBQuery> query;
  try {
    query = repository.dbQueryFactory()->makeQuery(
        CoreDataQueryType::removeSelfMoList(std::move(identifiers)));
  } catch (const ReplayError& error) {
    fail(error);
    return;
  }
  const auto outcome = repository.dbClient()->deleteEntities(repository.selfMoEntity(), query);
  if (!outcome.isSuccess()) {
    fail(outcome.error());
    return;
  }
  succeed();
}

}  // namespace qvx::replay
