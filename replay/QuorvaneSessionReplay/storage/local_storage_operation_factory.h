#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class CurrentSessionDataSource;
class EventOperationFactory;
class ImageIdOperationsFactory;
class LocalStorageManager;
class LogManager;
class ReasonsOperationFactory;
class ScreenshotJobOperationFactory;
class SessionOperationFactory;

// Makes the operations that keep local storage within its limits (trimming, cleaning, space
// recovery). A placeholder: a later change fills in its operations.
class LocalStorageOperationFactory {
 public:
  LocalStorageOperationFactory(std::shared_ptr<LocalStorageManager> localStorageManager,
                               std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                               std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory,
                               std::shared_ptr<SessionOperationFactory> sessionFactory,
                               std::shared_ptr<EventOperationFactory> eventsFactory,
                               std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobsFactory,
                               std::shared_ptr<ReasonsOperationFactory> reasonsFactory,
                               std::shared_ptr<LogManager> logManager)
      : localStorageManager_(std::move(localStorageManager)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        imageIdOperationsFactory_(std::move(imageIdOperationsFactory)),
        sessionFactory_(std::move(sessionFactory)),
        eventsFactory_(std::move(eventsFactory)),
        screenshotJobsFactory_(std::move(screenshotJobsFactory)),
        reasonsFactory_(std::move(reasonsFactory)),
        logManager_(std::move(logManager)) {}
  virtual ~LocalStorageOperationFactory() = default;

  LocalStorageOperationFactory(const LocalStorageOperationFactory&) = delete;
  LocalStorageOperationFactory& operator=(const LocalStorageOperationFactory&) = delete;

  const std::shared_ptr<LocalStorageManager>& localStorageManager() const {
    return localStorageManager_;
  }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<ImageIdOperationsFactory>& imageIdOperationsFactory() const {
    return imageIdOperationsFactory_;
  }
  const std::shared_ptr<SessionOperationFactory>& sessionFactory() const { return sessionFactory_; }
  const std::shared_ptr<EventOperationFactory>& eventsFactory() const { return eventsFactory_; }
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobsFactory() const {
    return screenshotJobsFactory_;
  }
  const std::shared_ptr<ReasonsOperationFactory>& reasonsFactory() const { return reasonsFactory_; }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }

 private:
  std::shared_ptr<LocalStorageManager> localStorageManager_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory_;
  std::shared_ptr<SessionOperationFactory> sessionFactory_;
  std::shared_ptr<EventOperationFactory> eventsFactory_;
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobsFactory_;
  std::shared_ptr<ReasonsOperationFactory> reasonsFactory_;
  std::shared_ptr<LogManager> logManager_;
};

}  // namespace qvx::replay
