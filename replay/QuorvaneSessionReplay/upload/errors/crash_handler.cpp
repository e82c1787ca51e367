/*
 * Reacts to reported crashes by queueing one operation that processes the stored sessions, and
 * starts a sync only from that operation's success callback. The current visit is read at the time
 * of the call and travels with the operation.
 */
#include "replay/QuorvaneSessionReplay/upload/errors/crash_handler.h"

#include <optional>

#include "replay/QuorvaneSessionReplay/upload/flow/synchronizer.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/poi_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

void CrashHandler::crashesReceived(const CrashNotificationData& crashes) {
  std::optional<VisitId> currentVisitId;
  // Without a data source or a current session the id stays empty, so the operation is given no
  // current visit.
  if (const auto current = currentSessionDS_ ? currentSessionDS_->currentSession() : nullptr) {
    currentVisitId = current->visitId();
  }
  // Throws std::bad_weak_ptr unless a shared_ptr owns the handler. The success callback keeps this
  // reference because it needs the synchronizer later.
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
