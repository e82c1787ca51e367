/*
 * Carries loads, saves and deletes of events and gesture points from the store back to the
 * caller's closures. Loading events and saving points go straight to the repository's database
 * client and branch on the outcome it returns, while saving and removing events hand the
 * repository one closure for success and one for failure. Loading ends itself through finishThen
 * because its success closure takes the fetched events; the other operations end through succeed
 * or a failure call. Each operation holds its input from construction on, so execute needs no
 * arguments.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/event_store_operations.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoints_repository.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

GetEventsOperation::GetEventsOperation(std::shared_ptr<EventsRepository> eventsRepository,
                                       std::shared_ptr<const DBQuery> dbQuery,
                                       SuccessHandler onSuccessHandler,
                                       ErrorHandler onErrorHandler)
    : eventsRepository_(std::move(eventsRepository)),
      dbQuery_(std::move(dbQuery)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorHandler_(std::move(onErrorHandler)) {}

GetEventsOperation::~GetEventsOperation() = default;

void GetEventsOperation::execute() {
  // The query goes to the client as it was given, null included; fetchModels uses that same null
  // form to ask for every row.
  auto outcome = eventsRepository_->dbClient()->fetch("DBEvent", dbQuery_, EventMapper());
  if (!outcome.isSuccess()) {
    SRLogger::log(LogCategory::replayPersistence,
                  "It was not possible to get events due to error: " +
                      outcome.error().description(),
                  LogLevel::severe);
    // The outcome is a local captured by reference, so this closure has to run before execute
    // returns. An empty handler is skipped, yet the operation still finishes.
    finishThen([&] {
      if (onErrorHandler_) onErrorHandler_(outcome.error());
    });
    return;
  }
  finishThen([&] {
    if (onSuccessHandler_) onSuccessHandler_(outcome.value());
  });
}

SaveEventOperation::SaveEventOperation(std::shared_ptr<EventsRepository> eventsRepository,
                                       EventList events, std::shared_ptr<LogManager> logManager,
                                       SuccessHandler onSuccessHandler,
                                       ErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      eventsRepository_(std::move(eventsRepository)),
      events_(std::move(events)),
      logManager_(std::move(logManager)) {}

SaveEventOperation::~SaveEventOperation() = default;

void SaveEventOperation::execute() {
  // Both closures reach into this operation, the failure one also into events_ for its message, so
  // each is wrapped in keepingAlive instead of being passed bare.
  eventsRepository_->save(
      events_, keepingAlive([this] { succeed(); }), keepingAlive([this](const ReplayError& error) {
        // The kind as an optional prints: Optional("touch"), or nil without a first event.
        const std::string kind =
            events_.empty() || !events_.front()
                ? std::string("nil")
                : "Optional(\"" + std::string(rawValue(events_.front()->type())) + "\")";
        // Only the first event is named, whatever the rest of the list holds. A null first pointer
        // reads as nil just like an empty list, which keeps type() from being called through null.
        const std::string message = "Error saving " + kind + " event: " + error.description();
        SRLogger::log(LogCategory::replayPersistence, message, LogLevel::severe);
        // Handed over before fail, so the log manager has the message by the time the caller's
        // error closure runs.
        if (logManager_) logManager_->addLog(message, platform::Date::now(), std::nullopt);
        fail(error);
      }));
}

SaveCheckpointsOperation::SaveCheckpointsOperation(
    std::shared_ptr<CheckpointsRepository> checkpointsRepository, CheckpointList checkpoints,
    SuccessHandler successHandler, ErrorHandler errorHandler)
    : CompletionOperation(std::move(successHandler), std::move(errorHandler)),
      checkpointsRepository_(std::move(checkpointsRepository)),
      checkpoints_(std::move(checkpoints)) {}

SaveCheckpointsOperation::~SaveCheckpointsOperation() = default;

void SaveCheckpointsOperation::execute() {
  // The outcome is returned directly, so no closure has to keep this operation alive here. One
  // save covers the whole list, and a failure is reported for the list, not for a single point.
  const auto outcome = checkpointsRepository_->dbClient()->save(checkpoints_, CheckpointMapper());
  if (!outcome.isSuccess()) {
    failLogging(LogCategory::replayPersistence,
                "It was not possible to save all checkpoints due to error: ", outcome.error());
    return;
  }
  succeed();
}

RemoveEventsOperation::RemoveEventsOperation(std::shared_ptr<EventsRepository> eventsRepository,
                                             EventList events, SuccessHandler onSuccessHandler,
                                             ErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      eventsRepository_(std::move(eventsRepository)),
      events_(std::move(events)) {}

RemoveEventsOperation::~RemoveEventsOperation() = default;

void RemoveEventsOperation::execute() {
  eventsRepository_->remove(
      events_, keepingAlive([this] { succeed(); }), keepingAlive([this](const ReplayError& error) {
        // failLogging covers both the log line and the report to the caller, so no separate fail
        // call follows it.
        failLogging(LogCategory::replayPersistence,
                    "It was not possible to remove all events due to error: ", error);
      }));
}

}  // namespace qvx::replay
