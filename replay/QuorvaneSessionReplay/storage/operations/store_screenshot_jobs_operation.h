#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

class ScreenshotJobOperationFactory;
class SessionImageOperationFactory;

// Stores the screenshot jobs of a session, each with a session image of its screenshot, and skips
// the screenshots the session already has (its images when the run starts). Every job is saved on
// its own; a job that cannot be saved, or whose image cannot be, is logged (Persistence, SEVERE)
// and the run goes on. A saved image is also added to the session's images. The one closure is
// called at the end whatever failed.
class StoreScreenshotJobsOperation : public AsyncOperation {
 public:
  using CompletionHandler = std::function<void()>;

  StoreScreenshotJobsOperation(
      std::shared_ptr<Session> session, std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs,
      std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
      std::shared_ptr<SessionImageOperationFactory> sessionImageOperationsFactory,
      CompletionHandler onCompletionHandler);

  const std::shared_ptr<Session>& session() const { return session_; }
  const std::vector<std::shared_ptr<ScreenshotJob>>& screenshotJobs() const {
    return screenshotJobs_;
  }
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobOperationFactory() const {
    return screenshotJobOperationFactory_;
  }
  const std::shared_ptr<SessionImageOperationFactory>& sessionImageOperationsFactory() const {
    return sessionImageOperationsFactory_;
  }
  const CompletionHandler& onCompletionHandler() const { return onCompletionHandler_; }

 protected:
  void execute() override;

 private:
  // Saves the job, then its image, logging what fails.
  void store(const std::shared_ptr<ScreenshotJob>& job);

  const std::shared_ptr<Session> session_;
  const std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs_;
  const std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory_;
  const std::shared_ptr<SessionImageOperationFactory> sessionImageOperationsFactory_;
  const CompletionHandler onCompletionHandler_;
};

}  // namespace qvx::replay
