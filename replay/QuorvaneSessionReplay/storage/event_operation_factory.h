#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "replay/QuorvaneSessionReplay/storage/operations/event_store_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/trim_events_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

class TrackingConfigurationDataSource;
class EventsRepository;
class LogManager;

// The work on recorded events that EventOperationFactory builds, one case each.
class EventOperationType : public OperationType {
 public:
  // The events the query selects (GetEventsOperation).
  struct Get {
    std::shared_ptr<const DBQuery> query;
    GetEventsOperation::SuccessHandler onSuccess;
    GetEventsOperation::ErrorHandler onError;
  };
  // One event (SaveEventOperation with the list of that event).
  struct Save {
    std::shared_ptr<Event> event;
    SaveEventOperation::SuccessHandler onSuccess;
    SaveEventOperation::ErrorHandler onError;
  };
  // A list of events (SaveEventOperation).
  struct SaveEvents {
    EventList events;
    SaveEventOperation::SuccessHandler onSuccess;
    SaveEventOperation::ErrorHandler onError;
  };
  // Deletes the events (RemoveEventsOperation).
  struct Remove {
    EventList events;
    RemoveEventsOperation::SuccessHandler onSuccess;
    RemoveEventsOperation::ErrorHandler onError;
  };
  // Splits a session's events, newest first (TrimEventsOperation).
  struct Trim {
    EventList events;
    TrimEventsOperation::CompletionHandler completion;
  };

  using Case = std::variant<Get, Save, SaveEvents, Remove, Trim>;

  explicit EventOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  Case& value() { return case_; }

  static EventOperationType get(std::shared_ptr<const DBQuery> query,
                                GetEventsOperation::SuccessHandler onSuccess,
                                GetEventsOperation::ErrorHandler onError) {
    return EventOperationType(Get{std::move(query), std::move(onSuccess), std::move(onError)});
  }
  static EventOperationType save(std::shared_ptr<Event> event,
                                 SaveEventOperation::SuccessHandler onSuccess,
                                 SaveEventOperation::ErrorHandler onError) {
    return EventOperationType(Save{std::move(event), std::move(onSuccess), std::move(onError)});
  }
  static EventOperationType saveEvents(EventList events,
                                       SaveEventOperation::SuccessHandler onSuccess,
                                       SaveEventOperation::ErrorHandler onError) {
    return EventOperationType(
        SaveEvents{std::move(events), std::move(onSuccess), std::move(onError)});
  }
  static EventOperationType remove(EventList events,
                                   RemoveEventsOperation::SuccessHandler onSuccess,
                                   RemoveEventsOperation::ErrorHandler onError) {
    return EventOperationType(Remove{std::move(events), std::move(onSuccess), std::move(onError)});
  }
  static EventOperationType trim(EventList events,
                                 TrimEventsOperation::CompletionHandler completion) {
    return EventOperationType(Trim{std::move(events), std::move(completion)});
  }

 private:
  Case case_;
};

// Makes the storage operations on captured events over the dependencies it holds.
class EventOperationFactory {
 public:
  using OperationKind = EventOperationType;

  EventOperationFactory(std::shared_ptr<EventsRepository> eventsRepository,
                        std::shared_ptr<LogManager> logManager,
                        std::shared_ptr<TrackingConfigurationDataSource> configurationController)
      : eventsRepository_(std::move(eventsRepository)),
        logManager_(std::move(logManager)),
        configurationController_(std::move(configurationController)) {}
  virtual ~EventOperationFactory() = default;

  EventOperationFactory(const EventOperationFactory&) = delete;
  EventOperationFactory& operator=(const EventOperationFactory&) = delete;

  const std::shared_ptr<EventsRepository>& eventsRepository() const { return eventsRepository_; }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }
  const std::shared_ptr<TrackingConfigurationDataSource>& configurationController() const {
    return configurationController_;
  }

  // A new operation for the case, ready and not started; never fails. A trim takes minPOISize and
  // minPOITime of the current tracking configuration now, when it is built (the defaults without
  // a configuration controller).
  virtual std::shared_ptr<AsyncOperation> makeOperation(EventOperationType kind);

 private:
  std::shared_ptr<EventsRepository> eventsRepository_;
  std::shared_ptr<LogManager> logManager_;
  std::shared_ptr<TrackingConfigurationDataSource> configurationController_;
};

}  // namespace qvx::replay
