#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/store_screenshot_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

class ScreenshotJobsRepository;
class SessionImageOperationFactory;

// The work on stored screenshot jobs that ScreenshotJobOperationFactory builds, one case each.
class ScreenshotJobOperationType : public OperationType {
 public:
  using Jobs = std::vector<std::shared_ptr<ScreenshotJob>>;

  // The jobs of one screenshot (GetScreenshotJobsOperation).
  struct Get {
    std::string screenshotId;
    GetScreenshotJobsOperation::SuccessHandler onSuccess;
    GetScreenshotJobsOperation::ErrorHandler onError;
  };
  // Every stored job (GetScreenshotJobsOperation without a screenshot id).
  struct GetAll {
    GetScreenshotJobsOperation::SuccessHandler onSuccess;
    GetScreenshotJobsOperation::ErrorHandler onError;
  };
  // Writes the jobs (SaveScreenshotJobsOperation).
  struct Save {
    Jobs screenshotJobs;
    StoreSuccessHandler onSuccess;
    StoreErrorHandler onError;
  };
  // Stores a session's jobs with their session images (StoreScreenshotJobsOperation).
  struct Store {
    std::shared_ptr<Session> session;
    Jobs screenshotJobs;
    StoreScreenshotJobsOperation::CompletionHandler completion;
  };
  // Deletes the jobs (RemoveScreenshotJobsOperation).
  struct Remove {
    Jobs screenshotJobs;
    StoreSuccessHandler onSuccess;
    StoreErrorHandler onError;
  };

  using Case = std::variant<Get, GetAll, Save, Store, Remove>;

  explicit ScreenshotJobOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  Case& value() { return case_; }

  static ScreenshotJobOperationType get(std::string screenshotId,
                                        GetScreenshotJobsOperation::SuccessHandler onSuccess,
                                        GetScreenshotJobsOperation::ErrorHandler onError) {
    return ScreenshotJobOperationType(
        Get{std::move(screenshotId), std::move(onSuccess), std::move(onError)});
  }
  static ScreenshotJobOperationType getAll(GetScreenshotJobsOperation::SuccessHandler onSuccess,
                                           GetScreenshotJobsOperation::ErrorHandler onError) {
    return ScreenshotJobOperationType(GetAll{std::move(onSuccess), std::move(onError)});
  }
  static ScreenshotJobOperationType save(Jobs screenshotJobs, StoreSuccessHandler onSuccess,
                                         StoreErrorHandler onError) {
    return ScreenshotJobOperationType(
        Save{std::move(screenshotJobs), std::move(onSuccess), std::move(onError)});
  }
  static ScreenshotJobOperationType store(
      std::shared_ptr<Session> session, Jobs screenshotJobs,
      StoreScreenshotJobsOperation::CompletionHandler completion) {
    return ScreenshotJobOperationType(
        Store{std::move(session), std::move(screenshotJobs), std::move(completion)});
  }
  static ScreenshotJobOperationType remove(Jobs screenshotJobs, StoreSuccessHandler onSuccess,
                                           StoreErrorHandler onError) {
    return ScreenshotJobOperationType(
        Remove{std::move(screenshotJobs), std::move(onSuccess), std::move(onError)});
  }

 private:
  Case case_;
};

// Makes the storage operations on screenshot jobs over its repository; storing a session's jobs
// also uses the factory of session images.
class ScreenshotJobOperationFactory
    : public std::enable_shared_from_this<ScreenshotJobOperationFactory> {
 public:
  using OperationKind = ScreenshotJobOperationType;

  ScreenshotJobOperationFactory(
      std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository,
      std::shared_ptr<SessionImageOperationFactory> sessionImageOperationFactory)
      : screenshotJobsRepository_(std::move(screenshotJobsRepository)),
        sessionImageOperationFactory_(std::move(sessionImageOperationFactory)) {}
  virtual ~ScreenshotJobOperationFactory() = default;

  ScreenshotJobOperationFactory(const ScreenshotJobOperationFactory&) = delete;
  ScreenshotJobOperationFactory& operator=(const ScreenshotJobOperationFactory&) = delete;

  const std::shared_ptr<ScreenshotJobsRepository>& screenshotJobsRepository() const {
    return screenshotJobsRepository_;
  }
  const std::shared_ptr<SessionImageOperationFactory>& sessionImageOperationFactory() const {
    return sessionImageOperationFactory_;
  }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(ScreenshotJobOperationType kind);

  // What the case store builds: the jobs stored over this factory (which must be held by a
  // shared pointer) and its factory of session images.
  virtual std::shared_ptr<StoreScreenshotJobsOperation> storeScreenshotJobs(
      std::shared_ptr<Session> session, std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs,
      StoreScreenshotJobsOperation::CompletionHandler completion);

 private:
  std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository_;
  std::shared_ptr<SessionImageOperationFactory> sessionImageOperationFactory_;
};

}  // namespace qvx::replay
