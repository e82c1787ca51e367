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

// The base of the operations that hand one list of jobs to the store in one request: the
// repository, the jobs and the two closures, each set at construction.
template <class Repository, class JobType>
class JobListOperation : public CompletionOperation {
 public:
  using Jobs = std::vector<std::shared_ptr<JobType>>;

 protected:
  JobListOperation(std::shared_ptr<Repository> repository, Jobs jobs,
                   StoreSuccessHandler onSuccessHandler, StoreErrorHandler onErrorHandler)
      : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
        repository_(std::move(repository)),
        jobs_(std::move(jobs)) {}

  const std::shared_ptr<Repository>& repository() const { return repository_; }
  const Jobs& jobs() const { return jobs_; }

  // Succeeds, or, when `failure` is set, logs `failureText` followed by the error's description
  // (Persistence, SEVERE) and fails with it.
  void complete(const std::optional<ReplayError>& failure, const char* failureText) {
    if (failure) {
      failLogging(LogCategory::replayPersistence, failureText, *failure);
    } else {
      succeed();
    }
  }

 private:
  const std::shared_ptr<Repository> repository_;
  const Jobs jobs_;
};

// Writes the beacon-data jobs in one save (each found by identifier and updated, or created). An
// empty list saves nothing and succeeds. Failure line: "It was not possible to save all
// beaconDataJobs due to error: …".
class SaveBeaconDataJobsOperation : public JobListOperation<BeaconDataJobsRepository, BeaconDataJob> {
 public:
  SaveBeaconDataJobsOperation(std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository,
                              Jobs beaconDataJobs, StoreSuccessHandler onSuccessHandler,
                              StoreErrorHandler onErrorHandler)
      : JobListOperation(std::move(beaconDataJobsRepository), std::move(beaconDataJobs),
                         std::move(onSuccessHandler), std::move(onErrorHandler)) {}

  const std::shared_ptr<BeaconDataJobsRepository>& beaconDataJobsRepository() const {
    return repository();
  }
  const Jobs& beaconDataJobs() const { return jobs(); }

 protected:
  void execute() override;
};

// Writes the screenshot jobs in one save, as SaveBeaconDataJobsOperation. Failure line: "It was
// not possible to save all screenshotJobs due to error: …".
class SaveScreenshotJobsOperation : public JobListOperation<ScreenshotJobsRepository, ScreenshotJob> {
 public:
  SaveScreenshotJobsOperation(std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository,
                              Jobs screenshotJobs, StoreSuccessHandler onSuccessHandler,
                              StoreErrorHandler onErrorHandler)
      : JobListOperation(std::move(screenshotJobsRepository), std::move(screenshotJobs),
                         std::move(onSuccessHandler), std::move(onErrorHandler)) {}

  const std::shared_ptr<ScreenshotJobsRepository>& screenshotJobsRepository() const {
    return repository();
  }
  const Jobs& screenshotJobs() const { return jobs(); }

 protected:
  void execute() override;
};

// Deletes the stored beacon-data jobs with the jobs' identifiers in one request; jobs no longer
// stored are no error. Failure line: "It was not possible to remove all beaconDataJobs due to
// error: …".
class RemoveBeaconDataJobsOperation
    : public JobListOperation<BeaconDataJobsRepository, BeaconDataJob> {
 public:
  RemoveBeaconDataJobsOperation(std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository,
                                Jobs beaconDataJobs, StoreSuccessHandler onSuccessHandler,
                                StoreErrorHandler onErrorHandler)
      : JobListOperation(std::move(beaconDataJobsRepository), std::move(beaconDataJobs),
                         std::move(onSuccessHandler), std::move(onErrorHandler)) {}

  const std::shared_ptr<BeaconDataJobsRepository>& beaconDataJobsRepository() const {
    return repository();
  }
  const Jobs& beaconDataJobs() const { return jobs(); }

 protected:
  void execute() override;
};

// Deletes the stored screenshot jobs with the jobs' identifiers, as RemoveBeaconDataJobsOperation.
// Failure line: "It was not possible to remove all screenshotJobs due to error: …".
class RemoveScreenshotJobsOperation
    : public JobListOperation<ScreenshotJobsRepository, ScreenshotJob> {
 public:
  RemoveScreenshotJobsOperation(std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository,
                                Jobs screenshotJobs, StoreSuccessHandler onSuccessHandler,
                                StoreErrorHandler onErrorHandler)
      : JobListOperation(std::move(screenshotJobsRepository), std::move(screenshotJobs),
                         std::move(onSuccessHandler), std::move(onErrorHandler)) {}

  const std::shared_ptr<ScreenshotJobsRepository>& screenshotJobsRepository() const {
    return repository();
  }
  const Jobs& screenshotJobs() const { return jobs(); }

 protected:
  void execute() override;
};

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
