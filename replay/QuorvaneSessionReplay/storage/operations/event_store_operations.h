#pragma once

// The operations that read, write and delete recorded events and the points of gestures. Each
// runs its store work on the thread that starts it, finishes, then calls exactly one of its
// closures; a failure is logged (Persistence, SEVERE) before it is reported, and never retried.

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/store/core_data_query.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/checkpoint.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class CheckpointsRepository;
class EventsRepository;
class LogManager;

using EventList = std::vector<std::shared_ptr<Event>>;

// Fetches the "DBEvent" rows (of every kind) that the query selects, in the query's order, each as
// the event of its kind. Failure line: "It was not possible to get events due to error: …".
class GetEventsOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const EventList&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  GetEventsOperation(std::shared_ptr<EventsRepository> eventsRepository,
                     std::shared_ptr<const DBQuery> dbQuery, SuccessHandler onSuccessHandler,
                     ErrorHandler onErrorHandler);
  ~GetEventsOperation() override;

  const std::shared_ptr<EventsRepository>& eventsRepository() const { return eventsRepository_; }
  const std::shared_ptr<const DBQuery>& dbQuery() const { return dbQuery_; }
  const SuccessHandler& onSuccessHandler() const { return onSuccessHandler_; }
  const ErrorHandler& onErrorHandler() const { return onErrorHandler_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<EventsRepository> eventsRepository_;
  const std::shared_ptr<const DBQuery> dbQuery_;
  const SuccessHandler onSuccessHandler_;
  const ErrorHandler onErrorHandler_;
};

// Stores the events in one save of the repository. On failure the line "Error saving <kind>
// event: …" names the first event's kind as Optional("touch"), or nil for an empty list; it is
// logged and also kept as a replay log line of the current session (none without one).
class SaveEventOperation : public CompletionOperation {
 public:
  SaveEventOperation(std::shared_ptr<EventsRepository> eventsRepository, EventList events,
                     std::shared_ptr<LogManager> logManager, SuccessHandler onSuccessHandler,
                     ErrorHandler onErrorHandler);
  ~SaveEventOperation() override;

  const std::shared_ptr<EventsRepository>& eventsRepository() const { return eventsRepository_; }
  const EventList& events() const { return events_; }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<EventsRepository> eventsRepository_;
  const EventList events_;
  const std::shared_ptr<LogManager> logManager_;
};

// Stores the points of a gesture in one save; a point's gesture (and its session) gets its row
// first when it has none yet, and a point whose gesture is gone fails the save with
// MapperError::invalidRelationOrEntityName. Failure line: "It was not possible to save all
// checkpoints due to error: …".
class SaveCheckpointsOperation : public CompletionOperation {
 public:
  using CheckpointList = std::vector<std::shared_ptr<Checkpoint>>;

  SaveCheckpointsOperation(std::shared_ptr<CheckpointsRepository> checkpointsRepository,
                           CheckpointList checkpoints, SuccessHandler successHandler,
                           ErrorHandler errorHandler);
  ~SaveCheckpointsOperation() override;

  const std::shared_ptr<CheckpointsRepository>& checkpointsRepository() const {
    return checkpointsRepository_;
  }
  const CheckpointList& checkpoints() const { return checkpoints_; }
  const SuccessHandler& successHandler() const { return onSuccessHandler(); }
  const ErrorHandler& errorHandler() const { return onErrorHandler(); }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<CheckpointsRepository> checkpointsRepository_;
  const CheckpointList checkpoints_;
};

// Deletes the stored events with the events' identifiers in one call of the repository; events
// that are not stored are no failure. Failure line: "It was not possible to remove all events due
// to error: …".
class RemoveEventsOperation : public CompletionOperation {
 public:
  RemoveEventsOperation(std::shared_ptr<EventsRepository> eventsRepository, EventList events,
                        SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);
  ~RemoveEventsOperation() override;

  const std::shared_ptr<EventsRepository>& eventsRepository() const { return eventsRepository_; }
  const EventList& events() const { return events_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<EventsRepository> eventsRepository_;
  const EventList events_;
};

}  // namespace qvx::replay
