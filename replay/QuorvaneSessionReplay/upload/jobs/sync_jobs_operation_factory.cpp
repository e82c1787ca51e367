/*
 * Turns a described piece of job work into the operation that does it. std::visit picks the branch
 * for the case held in the variant, and that branch moves the case's own data and handlers into a
 * new operation, next to the shared factories it needs. The caller gets the result as an
 * AsyncOperation and has to start it.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"

#include <type_traits>

#include "replay/QuorvaneSessionReplay/upload/jobs/clean_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_beacons.h"

namespace qvx::replay {

static_assert(OperationFactory<SyncJobsOperationFactory>);

// kind is a non-const value, so value() yields a mutable case whose contents can be moved out; a
// caller that passes an lvalue keeps its own copy intact.
std::shared_ptr<AsyncOperation> SyncJobsOperationFactory::makeOperation(SyncJobsOperationType kind) {
  return std::visit(
      [this](auto&& work) -> std::shared_ptr<AsyncOperation> {
        using Work = std::decay_t<decltype(work)>;
        if constexpr (std::is_same_v<Work, SyncJobsOperationType::CreateJobs>) {
          return std::make_shared<CreateSyncJobsOperation>(
              std::move(work.session), sessionChunkOperationFactory_, beaconDataJobFactory_,
              screenshotJobFactory_, std::move(work.onCompletion));
        } else if constexpr (std::is_same_v<Work, SyncJobsOperationType::RemoveAllJobs>) {
          return std::make_shared<RemoveAllSyncJobsOperation>(
              syncBeaconDataJobFactory_, syncScreenshotJobsFactory_, std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, SyncJobsOperationType::Sync>) {
          return std::make_shared<SyncJobsOperation>(std::move(work.sessions),
                                                     syncBeaconDataJobFactory_,
                                                     syncScreenshotJobsFactory_,
                                                     std::move(work.onErrors));
        } else {
          // Checked at compile time: a fifth case added to the variant without a branch of its own
          // stops the build here instead of being handled as SyncSelfMo.
          static_assert(std::is_same_v<Work, SyncJobsOperationType::SyncSelfMo>);
          return std::make_shared<SyncSelfMoBeaconDataJobOperation>(
              selfMonitoringOperationFactory_, beaconDataJobFactory_, syncBeaconDataJobFactory_,
              trackingConfigurationDataSource_, std::move(work.onErrors));
        }
      },
      std::move(kind.value()));
}

}  // namespace qvx::replay
