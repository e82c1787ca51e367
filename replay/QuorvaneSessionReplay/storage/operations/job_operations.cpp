/*
 * Carries out the list-wise save and remove of upload jobs, plus the read of screenshot jobs. One
 * template body serves both job types and both actions: the action picks the store call, and a
 * traits struct per job type supplies the mapper and message texts. The store calls report failure
 * in different ways, so small helpers reduce them to an optional error, where empty means success.
 * The rest of the body then handles every combination alike.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/operations/fetch_models.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace job_operations_detail {

// The error of a store call, when it failed.
std::optional<ReplayError> failureOf(const DBResult<void>& outcome) {
  if (outcome.isSuccess()) return std::nullopt;
  return outcome.error();
}

// The error a repository's remove reported, when it did.
template <class Repository, class Jobs>
std::optional<ReplayError> removeThrough(const Repository& repository, const Jobs& jobs) {
  std::optional<ReplayError> failure;
  // The success closure is empty because an unset failure already means success. The error closure
  // writes to a local by reference, so this relies on remove calling back before it returns: a
  // later call would write to a dead variable and the failure would be missed.
  repository.remove(jobs, [] {}, [&failure](const ReplayError& error) { failure = error; });
  return failure;
}

}  // namespace job_operations_detail

using job_operations_detail::failureOf;
using job_operations_detail::removeThrough;

namespace job_operations_detail {

// The mapper and failure lines of one kind of job.
template <class JobType>
struct JobListTexts;

// The primary template is declared without a body, so a job type lacking its own specialization
// fails to compile instead of running with the wrong mapper or text.
template <>
struct JobListTexts<BeaconDataJob> {
  using Mapper = BeaconDataJobMapper;
  static constexpr const char* kSaveFailure =
      "It was not possible to save all beaconDataJobs due to error: ";
  static constexpr const char* kRemoveFailure =
      "It was not possible to remove all beaconDataJobs due to error: ";
};

template <>
struct JobListTexts<ScreenshotJob> {
  using Mapper = ScreenshotJobMapper;
  static constexpr const char* kSaveFailure =
      "It was not possible to save all screenshotJobs due to error: ";
  static constexpr const char* kRemoveFailure =
      "It was not possible to remove all screenshotJobs due to error: ";
};

}  // namespace job_operations_detail

template <class Repository, class JobType, JobListAction kAction>
void JobListOperation<Repository, JobType, kAction>::execute() {
  using Texts = job_operations_detail::JobListTexts<JobType>;
  std::optional<ReplayError> failure;
  const char* failureText = nullptr;
  // With if constexpr only the branch for kAction is instantiated. A save therefore needs no
  // remove on its repository, and a remove needs no dbClient.
  if constexpr (kAction == JobListAction::save) {
    // Saving goes straight to the database client with the mapper for this job type, while
    // removing goes through the repository.
    failure = failureOf(repository_->dbClient()->save(jobs_, typename Texts::Mapper()));
    failureText = Texts::kSaveFailure;
  } else {
    failure = removeThrough(*repository_, jobs_);
    failureText = Texts::kRemoveFailure;
  }
  // Both branches have set failureText by now, so it is not null here. For a failed remove of
  // screenshot jobs it is the kRemoveFailure text of the ScreenshotJob specialization.
  if (failure) {
    failLogging(LogCategory::replayPersistence, failureText, *failure);
  } else {
    succeed();
  }
}

// The body of execute() is visible only in this file, so each combination in use must be
// instantiated here. A new pairing of repository, job type and action without such a line would
// fail at link time.
template class JobListOperation<BeaconDataJobsRepository, BeaconDataJob, JobListAction::save>;
template class JobListOperation<ScreenshotJobsRepository, ScreenshotJob, JobListAction::save>;
template class JobListOperation<BeaconDataJobsRepository, BeaconDataJob, JobListAction::remove>;
template class JobListOperation<ScreenshotJobsRepository, ScreenshotJob, JobListAction::remove>;

GetScreenshotJobsOperation::GetScreenshotJobsOperation(
    std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository,
    std::optional<std::string> screenshotId, SuccessHandler successHandler,
    ErrorHandler errorHandler)
    : GetAllOperation<ScreenshotJob>(std::move(successHandler), std::move(errorHandler)),
      screenshotJobsRepository_(std::move(screenshotJobsRepository)),
      screenshotId_(std::move(screenshotId)) {}

void GetScreenshotJobsOperation::execute() {
  Items jobs;
  std::optional<CoreDataQueryType> kind;
  // An empty kind asks for every job; an identifier narrows the read to that screenshot. An empty
  // string still counts as an identifier, since only the presence of the optional is tested.
  if (screenshotId_) kind = CoreDataQueryType::getScreenshotJobs(*screenshotId_);
  const auto failure = fetchModels(*screenshotJobsRepository_,
                                   screenshotJobsRepository_->screenshotJobEntity(), kind,
                                   ScreenshotJobMapper(), jobs);
  if (failure) {
    SRLogger::log(LogCategory::replayPersistence,
                  "It was not possible to retrieve all screenshotjobs due to error: " +
                      failure->description(),
                  LogLevel::severe);
    // The error ending must be followed by the return, or succeed would also run with the list of
    // a failed read.
    fail(*failure);
    return;
  }
  succeed(jobs);
}

}  // namespace qvx::replay
