#pragma once

// The operations that save, remove and read the pending upload jobs one list at a time. Each runs
// one request of the store on the thread that starts it, then finishes and calls exactly one of
// its closures; a failure is logged (Persistence, SEVERE) with the error's description first.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/get_all_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The closures of the save and remove operations on stored records.
using StoreSuccessHandler = CompletionOperation::SuccessHandler;
using StoreErrorHandler = CompletionOperation::ErrorHandler;

// What a job-list operation does with its list.
enum class JobListAction { save, remove };

// The operations that hand one list of jobs to the store in one request, the repository, the jobs
// and the two closures each set at construction:
// - save writes the jobs in one save (each found by identifier and updated, or created); an empty
//   list saves nothing and succeeds;
// - remove deletes the stored jobs with the jobs' identifiers in one request; jobs no longer
//   stored are no error.
// Failure line: "It was not possible to <save|remove> all <beaconDataJobs|screenshotJobs> due to
// error: …".
template <class Repository, class JobType, JobListAction kAction>
class JobListOperation : public CompletionOperation {
 public:
  using Jobs = std::vector<std::shared_ptr<JobType>>;

  JobListOperation(std::shared_ptr<Repository> repository, Jobs jobs,
                   StoreSuccessHandler onSuccessHandler, StoreErrorHandler onErrorHandler)
      : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
        repository_(std::move(repository)),
        jobs_(std::move(jobs)) {}

  const std::shared_ptr<Repository>& repository() const { return repository_; }
  const Jobs& jobs() const { return jobs_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<Repository> repository_;
  const Jobs jobs_;
};

using SaveBeaconDataJobsOperation =
    JobListOperation<BeaconDataJobsRepository, BeaconDataJob, JobListAction::save>;
using SaveScreenshotJobsOperation =
    JobListOperation<ScreenshotJobsRepository, ScreenshotJob, JobListAction::save>;
using RemoveBeaconDataJobsOperation =
    JobListOperation<BeaconDataJobsRepository, BeaconDataJob, JobListAction::remove>;
using RemoveScreenshotJobsOperation =
    JobListOperation<ScreenshotJobsRepository, ScreenshotJob, JobListAction::remove>;

// Made in job_operations.cpp.
extern template class JobListOperation<BeaconDataJobsRepository, BeaconDataJob,
                                       JobListAction::save>;
extern template class JobListOperation<ScreenshotJobsRepository, ScreenshotJob,
                                       JobListAction::save>;
extern template class JobListOperation<BeaconDataJobsRepository, BeaconDataJob,
                                       JobListAction::remove>;
extern template class JobListOperation<ScreenshotJobsRepository, ScreenshotJob,
                                       JobListAction::remove>;

// Reads the stored screenshot jobs of one screenshot, or every one without a screenshot id, in the
// store's order. Failure line: "It was not possible to retrieve all screenshotjobs due to error:
// …" (a query that cannot be built fails the same way).
class GetScreenshotJobsOperation : public GetAllOperation<ScreenshotJob> {
 public:
  GetScreenshotJobsOperation(std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository,
                             std::optional<std::string> screenshotId,
                             SuccessHandler successHandler, ErrorHandler errorHandler);

  const std::shared_ptr<ScreenshotJobsRepository>& screenshotJobsRepository() const {
    return screenshotJobsRepository_;
  }
  const std::optional<std::string>& screenshotId() const { return screenshotId_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository_;
  const std::optional<std::string> screenshotId_;
};

}  // namespace qvx::replay
