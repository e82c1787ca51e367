/*
 * Removes a given set of self-monitoring records from their repository as one operation, passing
 * the repository's outcome on as the operation's own success or failure.
 */
#include "replay/QuorvaneSessionReplay/Worker/Sync/remove_self_monitoring_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"

namespace qvx::replay {

// The handlers go to the base class, which reports the outcome; the records are held here until
// execute() needs them.
RemoveSelfMonitoringOperation::RemoveSelfMonitoringOperation(
    std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMonitoringSerializedDataRepository,
    Records selfMonitoringSerializedData, SuccessHandler onSuccessHandler,
    ErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      selfMonitoringSerializedDataRepository_(std::move(selfMonitoringSerializedDataRepository)),
      selfMonitoringSerializedData_(std::move(selfMonitoringSerializedData)) {}

RemoveSelfMonitoringOperation::~RemoveSelfMonitoringOperation() = default;

// Both callbacks capture a bare `this`, so the operation must stay alive until the repository has
// called one.
void RemoveSelfMonitoringOperation::execute() {
  selfMonitoringSerializedDataRepository_->remove(
      selfMonitoringSerializedData_, [this] { succeed(); },
      [this](const ReplayError& error) { fail(error); });
}

}  // namespace qvx::replay
