/*
 * Queues two operations on the worker for each upload request, the job sync first and the
 * self-monitoring sync second, and sends the error lists of both through one closure to the error
 * handler.
 */
#include "replay/QuorvaneSessionReplay/upload/flow/synchronizer.h"

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/upload/errors/error_handler.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

// weak_from_this() gives a lockable pointer only for an object that a shared_ptr owns; on any
// other instance both error lists would be dropped without a trace.
void Synchronizer::sync(const std::vector<std::shared_ptr<Session>>& sessions) {
  SRLogger::log(LogCategory::communication,
                platform::Date::now().description() + " Uploading pending data jobs to server...",
                LogLevel::all);
  // The errors reach the handler only while this synchronizer lives.
  std::weak_ptr<Synchronizer> weakSelf = weak_from_this();
  auto handOn = [weakSelf](const std::vector<ReplayError>& errors) {
    if (auto self = weakSelf.lock()) {
      if (self->errorsHandler_) self->errorsHandler_->handle(errors);
    }
  };
  // handOn is copied into this request, so it is still whole for the second one.
  workable_->addOperation(
      syncJobsOperationFactory_->makeOperation(SyncJobsOperationType::sync(sessions, handOn)));
  workable_->addOperation(
      syncJobsOperationFactory_->makeOperation(SyncJobsOperationType::syncSelfMo(handOn)));
}

}  // namespace qvx::replay
