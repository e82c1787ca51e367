/*
 * Turns a crash notice into a queued operation that processes the crashed visits, and starts a
 * sync once that operation reports success. Errors are logged one by one and start no sync.
 */
#include "replay/QuorvaneSessionReplay/Worker/Sync/crash_handler.h"

#include <optional>

#include "replay/QuorvaneSessionReplay/Worker/Sync/poi_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/synchronizer.h"
#include "replay/QuorvaneSessionReplay/core/Session/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/core/Utility/sr_logger.h"
#include "replay/QuorvaneSessionReplay/storage/workable.h"

namespace qvx::replay {

void CrashHandler::crashesReceived(const CrashNotificationData& crashes) {
  // Stays empty when there is no data source or no current session; otherwise it tells the
  // operation which visit is current.
  std::optional<VisitId> currentVisitId;
  if (const auto current = currentSessionDS_ ? currentSessionDS_->currentSession() : nullptr) {
    currentVisitId = current->visitId();
  }
  // The handler must already be owned by a shared_ptr. The success callback holds this copy,
  // keeping the handler alive until the callback is released.
  auto self = shared_from_this();
  auto processing = poiOperationFactory_->makeOperation(POIOperationType::processOldSessions(
      crashes.crashedVisitIds, currentVisitId,
      [self] {
        SRLogger::log(LogCategory::sessionReplay,
                      "Crashes processed with success, going to synch with server...",
                      LogLevel::all);
        self->synchronizer_->sync({});
      },
      [](const std::vector<ReplayError>& errors) {
        for (const auto& error : errors) {
          SRLogger::log(LogCategory::sessionReplay, error.description(), LogLevel::severe);
        }
      }));
  workable_->addOperation(std::move(processing));
}

}  // namespace qvx::replay
