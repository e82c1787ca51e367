#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class ConfigurationController;
class EventsRepository;
class LogManager;

// Makes the storage operations on captured events.
// A placeholder: a later change fills in its operations.
class EventOperationFactory {
 public:
  EventOperationFactory(std::shared_ptr<EventsRepository> eventsRepository,
                        std::shared_ptr<LogManager> logManager,
                        std::shared_ptr<ConfigurationController> configurationController)
      : eventsRepository_(std::move(eventsRepository)),
        logManager_(std::move(logManager)),
        configurationController_(std::move(configurationController)) {}
  virtual ~EventOperationFactory() = default;

  EventOperationFactory(const EventOperationFactory&) = delete;
  EventOperationFactory& operator=(const EventOperationFactory&) = delete;

  const std::shared_ptr<EventsRepository>& eventsRepository() const { return eventsRepository_; }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }
  const std::shared_ptr<ConfigurationController>& configurationController() const {
    return configurationController_;
  }

 private:
  std::shared_ptr<EventsRepository> eventsRepository_;
  std::shared_ptr<LogManager> logManager_;
  std::shared_ptr<ConfigurationController> configurationController_;
};

}  // namespace qvx::replay
