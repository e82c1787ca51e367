#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class ScreenshotJobsRepository;
class SessionImageOperationFactory;

// Makes the storage operations on screenshot jobs.
// A placeholder: a later change fills in its operations.
class ScreenshotJobOperationFactory {
 public:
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

 private:
  std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository_;
  std::shared_ptr<SessionImageOperationFactory> sessionImageOperationFactory_;
};

}  // namespace qvx::replay
