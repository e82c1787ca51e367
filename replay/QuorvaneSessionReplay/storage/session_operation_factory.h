#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class EventOperationFactory;
class LogManager;
class LogOperationFactory;
class ReasonsOperationFactory;
class SessionsRepository;
class TrackingConfigurationDataSource;

// Makes the storage operations on sessions. Session handling reads its sessionsRepository to save
// sessions.
// A placeholder: a later change fills in its operations.
class SessionOperationFactory {
 public:
  SessionOperationFactory(std::shared_ptr<SessionsRepository> sessionsRepository,
                          std::shared_ptr<EventOperationFactory> eventOperationFactory,
                          std::shared_ptr<LogManager> logManager,
                          std::shared_ptr<LogOperationFactory> logOperationFactory,
                          std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory,
                          std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration)
      : sessionsRepository_(std::move(sessionsRepository)),
        eventOperationFactory_(std::move(eventOperationFactory)),
        logManager_(std::move(logManager)),
        logOperationFactory_(std::move(logOperationFactory)),
        reasonsOperationFactory_(std::move(reasonsOperationFactory)),
        trackingConfiguration_(std::move(trackingConfiguration)) {}
  virtual ~SessionOperationFactory() = default;

  SessionOperationFactory(const SessionOperationFactory&) = delete;
  SessionOperationFactory& operator=(const SessionOperationFactory&) = delete;

  const std::shared_ptr<SessionsRepository>& sessionsRepository() const {
    return sessionsRepository_;
  }
  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }
  const std::shared_ptr<LogOperationFactory>& logOperationFactory() const {
    return logOperationFactory_;
  }
  const std::shared_ptr<ReasonsOperationFactory>& reasonsOperationFactory() const {
    return reasonsOperationFactory_;
  }
  const std::shared_ptr<TrackingConfigurationDataSource>& trackingConfiguration() const {
    return trackingConfiguration_;
  }

 private:
  std::shared_ptr<SessionsRepository> sessionsRepository_;
  std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  std::shared_ptr<LogManager> logManager_;
  std::shared_ptr<LogOperationFactory> logOperationFactory_;
  std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory_;
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
};

}  // namespace qvx::replay
