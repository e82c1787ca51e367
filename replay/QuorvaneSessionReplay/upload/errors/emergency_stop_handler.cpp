/*
 * Carries out an emergency stop in two parts: the handler clears the session and empties the
 * queue, and the operation it queues then deletes the stored data. The removal's callbacks both
 * lead to complete(), which picks the final handler by whether errors were collected.
 */
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_handler.h"

#include <string>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "replay/QuorvaneSessionReplay/storage/operations/session_maintenance_operations.h"
#include "replay/QuorvaneSessionReplay/storage/remove_all_data_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

void EmergencyStopHandler::triggerEmergencyStop() {
  // Yields null instead of throwing when no shared_ptr owns the handler. The block uses its own
  // copy of the data source, so clearing works either way.
  auto self = weak_from_this().lock();
  platform::DispatchQueue::main()->async([self, holder = currentSessionDataSource_] {
    (void)self;  // the block keeps the handler alive until it has run
    if (holder) holder->clearCurrentSession();
  });
  // The session is cleared even when there is no queue or factory to go on with.
  if (!workable_ || !emergencyStopFactory_) return;
  // Must come before the stop operation is added, or that operation would be cancelled along with
  // the rest.
  workable_->cancelAllOperations();
  auto stop = emergencyStopFactory_->makeOperation(EmergencyStopOperationType::emergencyStop(
      [] { SRLogger::log(LogCategory::sessionReplay, "Agent correctly stopped!", LogLevel::all); },
      [](const std::vector<ReplayError>& errors) {
        SRLogger::log(LogCategory::operations,
                      "Errors stopping the agent: " + errorListDescription(errors),
                      LogLevel::severe);
      }));
  workable_->addOperation(std::move(stop));
}

EmergencyStopOperation::EmergencyStopOperation(
    std::shared_ptr<RemoveAllDataOperationFactory> removeDataFactory,
    EmergencyStopOperationType::SuccessHandler successHandler,
    EmergencyStopOperationType::ErrorsHandler errorsHandler)
    : removeDataFactory_(std::move(removeDataFactory)),
      successHandler_(std::move(successHandler)),
      errorsHandler_(std::move(errorsHandler)) {}

void EmergencyStopOperation::removeAllData() {
  // With no factory there is nothing to remove, and the operation ends as a success.
  if (!removeDataFactory_) {
    complete();
    return;
  }
  auto removal = removeDataFactory_->makeOperation(RemoveAllDataOperationType::removeAllData(
      [this] { complete();
      },
      [this](const std::vector<ReplayError>& errors) {
        // Errors are stored before complete() runs, since it reads them to choose the handler; an
        // empty error list therefore counts as success.
        errors_.insert(errors_.end(), errors.begin(), errors.end());
        complete();
      }));
  removal->start();
}

void EmergencyStopOperation::complete() {
  if (completed_) return;
  // Set before the handlers run, so a second or nested call returns without reporting twice.
  completed_ = true;
  finishThen([&] {
    if (errors_.empty()) {
      SRLogger::log(LogCategory::sessionReplay, "Agent completely stopped!", LogLevel::all);
      if (successHandler_) successHandler_();
      return;
    }
    if (errorsHandler_) errorsHandler_(errors_);
  });
}

}  // namespace qvx::replay
