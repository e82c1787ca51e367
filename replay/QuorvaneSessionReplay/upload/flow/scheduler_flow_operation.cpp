/*
 * Runs one upload cycle: it first has the current session synced, then loads the other stored
 * sessions, drops the invalid ones and hands the rest to the synchronizer. The stages are linked
 * by callbacks, and errors go to the shared errors handler instead of ending the operation as
 * failed. The flow takes shared pointers to itself, so it must be owned by a shared_ptr, as the
 * factory at the end ensures.
 */
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation.h"

#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/error_handler.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/flow/synchronizer.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

SchedulerFlowOperation::SchedulerFlowOperation(
    std::shared_ptr<CurrentSessionDataSource> currentSessionDS,
    std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
    std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory,
    std::shared_ptr<Synchronizer> synchronizer, std::shared_ptr<ErrorHandler> errorsHandler)
    : currentSessionDS_(std::move(currentSessionDS)),
      sessionOperationFactory_(std::move(sessionOperationFactory)),
      sessionChunkOperationFactory_(std::move(sessionChunkOperationFactory)),
      synchronizer_(std::move(synchronizer)),
      errorsHandler_(std::move(errorsHandler)) {}

std::function<void(const ReplayError&)> SchedulerFlowOperation::reportOne() {
  // The weak reference keeps an error callback from prolonging the flow's life; an error that
  // arrives after the flow is gone is dropped.
  std::weak_ptr<SchedulerFlowOperation> weakSelf =
      std::static_pointer_cast<SchedulerFlowOperation>(shared_from_this());
  // Wraps the single error in a list, the form in which the handler also receives the errors of
  // the current session's sync.
  return [weakSelf](const ReplayError& error) {
    if (auto self = weakSelf.lock()) {
      if (self->errorsHandler_) self->errorsHandler_->handle({error});
    }
  };
}

void SchedulerFlowOperation::execute() {
  auto self = std::static_pointer_cast<SchedulerFlowOperation>(shared_from_this());
  std::weak_ptr<SchedulerFlowOperation> weakSelf = self;

  // A failure here is passed to the errors handler and does not stop the cycle: the stored
  // sessions are loaded next either way.
  sessionChunkOperationFactory_
      ->makeOperation(SessionChunkOperationType::syncCurrentSession(
          [] {},
          [weakSelf](const std::vector<ReplayError>& errors) {
            if (auto flow = weakSelf.lock()) {
              if (flow->errorsHandler_) flow->errorsHandler_->handle(errors);
            }
          }))
      ->start();

  std::vector<VisitId> except;
  // The current session was dealt with above, so it is left out of the load. Without a data source
  // or a current session the exclusion list stays empty and nothing is held back.
  if (const auto current = currentSessionDS_ ? currentSessionDS_->currentSession() : nullptr) {
    except.push_back(current->visitId());
  }
  sessionOperationFactory_
      ->getAllSessions(
          std::move(except),
          [self](const std::vector<std::shared_ptr<Session>>& sessions) {
            self->processStoredSessions(sessions);
          },
          reportOne())
      ->start();
  // Reached whatever the stages above reported, so a failed load still finishes the operation; in
  // that case the synchronizer is not called.
  finish();
}

void SchedulerFlowOperation::processStoredSessions(
    const std::vector<std::shared_ptr<Session>>& sessions) {
  if (sessions.empty()) {
    // The synchronizer is called even with nothing stored, so a cycle whose load succeeds with no
    // sessions still reaches it.
    synchronizer_->sync({});
    return;
  }
  SRLogger::log(LogCategory::operations,
                platform::Date::now().description() + " Removing expired sessions...",
                LogLevel::all);
  auto self = std::static_pointer_cast<SchedulerFlowOperation>(shared_from_this());
  // Only the sessions that survive the removal go on to the synchronizer. If the removal fails,
  // the error is reported and this cycle syncs none of them.
  sessionOperationFactory_
      ->makeOperation(SessionOperationType::removeInvalid(
          std::nullopt, sessions,
          [self](const std::vector<std::shared_ptr<Session>>& kept) {
            self->synchronizer_->sync(kept);
          },
          reportOne()))
      ->start();
}

// Each call makes a new flow over the same shared collaborators; the requested type is not looked
// at.
std::shared_ptr<platform::Operation> SchedulerFlowOperationFactory::makeOperation(
    SchedulerFlowOperationType) {
  return std::make_shared<SchedulerFlowOperation>(currentSessionDS_, sessionOperationFactory_,
                                                  sessionChunkOperationFactory_, synchronizer_,
                                                  beaconErrorHandler_);
}

}  // namespace qvx::replay
