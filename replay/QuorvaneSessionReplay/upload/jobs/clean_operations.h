#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class BeaconDataJobOperationFactory;
class ImageIdOperationsFactory;
class LocalStorageProtocol;
class ScreenshotJobOperationFactory;
class SyncBeaconDataJobOperationFactory;
class SyncScreenshotJobsOperationFactory;

// "[first, second]": the descriptions of a list of errors, as failure lines print a list.
std::string errorListText(const std::vector<ReplayError>& errors);

// The base of the operations that remove one item from the store: the item and the two closures,
// one of which runs exactly once, after finish(), for an operation that ran (a cancelled one calls
// neither).
template <class T>
class CleanOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void()>;
  using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

  const SuccessHandler& successHandler() const { return successHandler_; }
  const ErrorsHandler& errorsHandler() const { return errorsHandler_; }
  const std::shared_ptr<T>& data() const { return data_; }
  const std::vector<ReplayError>& errors() const { return errors_; }

 protected:
  CleanOperation(SuccessHandler successHandler, ErrorsHandler errorsHandler,
                 std::shared_ptr<T> data)
      : successHandler_(std::move(successHandler)),
        errorsHandler_(std::move(errorsHandler)),
        data_(std::move(data)) {}

  void succeed() {
    finishThen([this] {
      if (successHandler_) successHandler_();
    });
  }
  void fail(std::vector<ReplayError> errors) {
    errors_ = std::move(errors);
    finishThen([this] {
      if (errorsHandler_) errorsHandler_(errors_);
    });
  }
  // Deletes the item's row through a RemoveOperation over `repository`, then reports: success,
  // or "<label> <id> was not removed from DB due to error: …" (Persistence, SEVERE) and the error.
  template <class RemoveOperation, class Repository>
  void removeRow(std::shared_ptr<Repository> repository, const std::string& label);

 private:
  const SuccessHandler successHandler_;
  const ErrorsHandler errorsHandler_;
  const std::shared_ptr<T> data_;
  std::vector<ReplayError> errors_;
};

// Removes the row of one beacon-data job. Failure line: "BeaconData job <id> was not removed from
// DB due to error: …" (Persistence, SEVERE).
class CleanBeaconDataJobOperation : public CleanOperation<BeaconDataJob> {
 public:
  CleanBeaconDataJobOperation(std::shared_ptr<BeaconDataJobOperationFactory> factory,
                              std::shared_ptr<BeaconDataJob> data, SuccessHandler successHandler,
                              ErrorsHandler errorsHandler);

  const std::shared_ptr<BeaconDataJobOperationFactory>& factory() const { return factory_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<BeaconDataJobOperationFactory> factory_;
};

// Removes one screenshot job and, when no other stored record refers to its screenshot (a
// reference count below 2), the screenshot's file first. A count missing from a non-empty answer
// counts as 2, and an empty answer removes no file, so a file is never deleted on doubt. A file
// that cannot be deleted is only logged ("The image file <id> was not removed from local storage
// due to error: …"); a failed count removes nothing and hands its errors on; a failed row removal
// logs "Screenshot job <id> was not removed from DB due to error: …" (all Persistence, SEVERE).
class CleanScreenshotJobOperation : public CleanOperation<ScreenshotJob> {
 public:
  CleanScreenshotJobOperation(std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory,
                              std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
                              std::shared_ptr<LocalStorageProtocol> localStorage,
                              std::shared_ptr<ScreenshotJob> data, SuccessHandler successHandler,
                              ErrorsHandler errorsHandler);

  const std::shared_ptr<ImageIdOperationsFactory>& imageIdOperationsFactory() const {
    return imageIdOperationsFactory_;
  }
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobOperationFactory() const {
    return screenshotJobOperationFactory_;
  }
  const std::shared_ptr<LocalStorageProtocol>& localStorage() const { return localStorage_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory_;
  const std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory_;
  const std::shared_ptr<LocalStorageProtocol> localStorage_;
};

// Drops every pending upload job: all beacon-data jobs, then, whatever that reported, all
// screenshot jobs with their files. Each failed half logs its own line ("Failed to clean all beacon
// data jobs -> …", "Failed to clean all screenshot jobs -> …", Persistence, SEVERE); the caller
// only learns removeAllSyncJobsFailed. It reports once, from its first finish() after it ran; a
// cancelled operation reports nothing and removes nothing.
class RemoveAllSyncJobsOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void()>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  RemoveAllSyncJobsOperation(std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobFactory,
                             std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsFactory,
                             SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);

  const std::shared_ptr<SyncBeaconDataJobOperationFactory>& syncBeaconDataJobFactory() const {
    return syncBeaconDataJobFactory_;
  }
  const std::shared_ptr<SyncScreenshotJobsOperationFactory>& syncScreenshotJobsFactory() const {
    return syncScreenshotJobsFactory_;
  }
  const std::vector<ReplayError>& errors() const { return errors_; }

  void finish() override;

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobFactory_;
  const std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsFactory_;
  const SuccessHandler onSuccessHandler_;
  const ErrorHandler onErrorHandler_;
  std::vector<ReplayError> errors_;
  std::atomic<bool> reported_{false};
};

}  // namespace qvx::replay
