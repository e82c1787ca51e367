#pragma once

// Two upkeep operations of the upload side: throwing away every pending screenshot upload, and
// dating stored sessions by their latest event. Each runs its children inline, then finishes and
// calls exactly one of its closures.

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"

namespace qvx::replay {

class LocalStorageOperationFactory;
class ScreenshotJobOperationFactory;
class Session;
class SessionOperationFactory;

// Deletes every stored screenshot job (exactly those read), then purges the screenshot files
// nothing refers to any more. Every failure is reported as SyncOperationError
// .cleanScreenshotJobsFailed, the underlying one only logged (Persistence, SEVERE): "Failed to
// clean all screenshot jobs -> …" for the jobs, after which nothing is purged, and "Failed to
// purge screenshot jobs" for the purge.
class CleanAllScreenshotsOperation : public CompletionOperation {
 public:
  CleanAllScreenshotsOperation(std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory,
                               std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
                               SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);

 protected:
  void execute() override;

 private:
  void jobsFailed(const ReplayError& error);
  void purge();

  const std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory_;
  const std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory_;
};

// Sets each session's lastEventTimestamp to the time of its latest event (its end time, else its
// start time; of two equal times the first met stays) when that is later or none was set, and
// saves the sessions that changed; the value never moves backwards. Succeeds with every given
// session, in order; a failed save passes its error on (the objects stay changed).
class UpdateSessionEndTimeOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const std::vector<std::shared_ptr<Session>>&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  UpdateSessionEndTimeOperation(std::vector<std::shared_ptr<Session>> sessions,
                                std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
                                SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);

  const std::vector<std::shared_ptr<Session>>& sessions() const { return sessions_; }

 protected:
  void execute() override;

 private:
  void succeed();

  const std::vector<std::shared_ptr<Session>> sessions_;
  const std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  const SuccessHandler onSuccessHandler_;
  const ErrorHandler onErrorHandler_;
};

}  // namespace qvx::replay
