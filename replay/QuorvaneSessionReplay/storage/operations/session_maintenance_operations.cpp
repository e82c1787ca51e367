/*
 * Carries out the upkeep of stored sessions by chaining child operations and turning their answers
 * into one final closure call. The two removal operations make a single repository request. A
 * purge trims each session, pools the dropped events, removes them in one request and then purges
 * screenshot files, with each step started from the closure of the one before. The full wipe
 * resets the store and then removes the files. Children answer before their start() returns, so
 * counters and error lists are plain members and must be set before a child is started.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/session_maintenance_operations.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_file_operations.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/double_text.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

// Deletes the session rows that the query of `kind` selects; the error of building the query or
// of the deletion, if any.
std::optional<ReplayError> deleteSessionRows(const SessionsRepository& repository,
                                             const CoreDataQueryType& kind) {
  // The error closure writes to this local by reference, so the repository has to call it before
  // remove() returns. Success needs no closure: an untouched optional means that nothing failed.
  std::optional<ReplayError> failure;
  repository.remove(kind, nullptr, [&failure](const ReplayError& error) { failure = error; });
  return failure;
}

constexpr const char* kRemoveSessionsFailure =
    "It was not possible to remove all sessions due to error: ";

}  // namespace

RemoveSessionsOperation::RemoveSessionsOperation(
    std::shared_ptr<SessionsRepository> sessionsRepository, std::vector<VisitId> visitIds,
    SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      sessionsRepository_(std::move(sessionsRepository)),
      visitIds_(std::move(visitIds)) {}

void RemoveSessionsOperation::execute() {
  if (auto error =
          deleteSessionRows(*sessionsRepository_, CoreDataQueryType::removeSessions(visitIds_))) {
    // The return after this matters, because falling through would also report success for the
    // same run.
    failLogging(LogCategory::replayPersistence, kRemoveSessionsFailure, *error);
    return;
  }
  // Reached only once the deletion has gone through, so the line never appears for a failed
  // request.
  SRLogger::log(LogCategory::operations, "Removing expired sessions:", LogLevel::all);
  succeed();
}

RemoveAllSessionsOperation::RemoveAllSessionsOperation(
    std::shared_ptr<SessionsRepository> sessionsRepository, std::vector<VisitId> exceptVisitIds,
    SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      sessionsRepository_(std::move(sessionsRepository)),
      exceptVisitIds_(std::move(exceptVisitIds)) {}

void RemoveAllSessionsOperation::execute() {
  // The given visits are the ones to keep, the opposite of the list in RemoveSessionsOperation.
  if (auto error = deleteSessionRows(*sessionsRepository_,
                                     CoreDataQueryType::removeAllSessions(exceptVisitIds_))) {
    failLogging(LogCategory::replayPersistence, kRemoveSessionsFailure, *error);
    return;
  }
  succeed();
}

TrimSessionOperation::TrimSessionOperation(
    std::shared_ptr<Session> session, std::shared_ptr<LogManager> logManager,
    std::shared_ptr<EventOperationFactory> eventOperationFactory, SuccessHandler successHandler,
    ErrorHandler errorHandler)
    : session_(std::move(session)),
      logManager_(std::move(logManager)),
      eventOperationFactory_(std::move(eventOperationFactory)),
      successHandler_(std::move(successHandler)),
      errorHandler_(std::move(errorHandler)) {}

// Building the query can throw, while reading the events reports through a closure. Both ways end
// in fail(), so the caller sees one kind of failure.
void TrimSessionOperation::execute() {
  std::shared_ptr<DBQuery> query;
  try {
    query = CoreDataQueryFactory().makeQuery(CoreDataQueryType::getEvents(session_->visitId(), false));
  } catch (const ReplayError& error) {
    fail(error);
    return;
  }
  // The children complete, with their closures, before their start() returns.
  eventOperationFactory_
      ->makeOperation(EventOperationType::get(
          std::move(query), keepingAlive([this](const EventList& events) { trim(events); }),
          keepingAlive([this](const ReplayError& error) {
            // A failed read leaves two severe lines, this one naming the step and the one from
            // fail() naming the whole trim.
            SRLogger::log(LogCategory::operations,
                          "Getting all session events with error: " + error.description(),
                          LogLevel::severe);
            fail(error);
          })))
      ->start();
}

// Receives the events that were read and hands them to the trim child, which takes only a success
// closure, so no error path starts here.
void TrimSessionOperation::trim(const EventList& events) {
  // With no stored events there is nothing to split: the run succeeds with an empty list, the
  // session's own events stay as they are and no trim line is logged.
  if (events.empty()) {
    finishThen([&] {
      if (successHandler_) successHandler_({});
    });
    return;
  }
  eventOperationFactory_
      ->makeOperation(EventOperationType::trim(
          events, keepingAlive([this](const TrimEventsResult& result) {
            const auto remaining = result.remainingEvents.items();
            const std::string message =
                "Session trimmed -> time: " + doubleText(result.trimmedTime) +
                "s, size: " + doubleText(result.accumulatedSize) + "Kb, removed " +
                std::to_string(result.eventsToRemove.size()) + " events, remaining " +
                std::to_string(remaining.size()) + " events";
            SRLogger::log(LogCategory::sessionReplay, message, LogLevel::all);
            // The session is shortened before the success handler runs, so the handler already
            // sees only the remaining events. The dropped ones are still in the store at this
            // point, and deleting them is left to whoever receives the list.
            session_->replaceEvents(remaining);
            if (logManager_) {
              logManager_->addLog(message, platform::Date::now(), session_->visitId().visitText());
            }
            finishThen([&] {
              if (successHandler_) successHandler_(result.eventsToRemove);
            });
          })))
      ->start();
}

void TrimSessionOperation::fail(const ReplayError& error) {
  SRLogger::log(LogCategory::operations, "Failed to trim session due to: " + error.description(),
                LogLevel::severe);
  // The closure borrows the error by reference, so it has to run before finishThen returns.
  finishThen([&] {
    if (errorHandler_) errorHandler_(error);
  });
}

PurgeSessionsOperation::PurgeSessionsOperation(
    std::shared_ptr<SessionOperationFactory> sessionFactory,
    std::shared_ptr<EventOperationFactory> eventFactory,
    std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
    SuccessHandler successHandler, ErrorsHandler errorsHandler,
    std::vector<std::shared_ptr<Session>> sessions)
    : sessionFactory_(std::move(sessionFactory)),
      eventFactory_(std::move(eventFactory)),
      localStorageFactory_(std::move(localStorageFactory)),
      successHandler_(std::move(successHandler)),
      errorsHandler_(std::move(errorsHandler)),
      sessions_(std::move(sessions)) {}

void PurgeSessionsOperation::execute() {
  // Without this check the loop would start no trim, trimReported() would never be called and the
  // operation would never finish.
  if (sessions_.empty()) {
    complete();
    return;
  }
  // Set in full before the first trim starts, because each trim reports back inside its own
  // start(). Counting up within the loop would reach zero after the first session and move on too
  // early. With three sessions the count goes 3, 2, 1, 0, and only the last report continues.
  trimmedSessions_ = sessions_.size();
  for (const auto& session : sessions_) {
    // The trims take their log manager and event factory from the session factory, whereas the
    // later removal uses eventFactory_.
    std::make_shared<TrimSessionOperation>(
        session, sessionFactory_->logManager(), sessionFactory_->eventOperationFactory(),
        keepingAlive([this](const EventList& removed) {
          // Events of all sessions are pooled here, so the store gets one removal request instead
          // of one per session.
          eventsToRemove_.insert(eventsToRemove_.end(), removed.begin(), removed.end());
          trimReported();
        }),
        keepingAlive([this](const ReplayError& error) {
          // A failed trim adds no events but still counts down, otherwise the remaining steps
          // would never start.
          errors_.push_back(error);
          trimReported();
        }))
        ->start();
  }
}

void PurgeSessionsOperation::trimReported() {
  // The zero test comes first because the counter is unsigned: decrementing it at zero would wrap
  // to a huge value.
  if (trimmedSessions_ == 0 || --trimmedSessions_ != 0) return;
  // If no trim dropped anything, the screenshot purge is skipped too and the size stays 0. Trim
  // errors recorded so far are still reported by complete().
  if (eventsToRemove_.empty()) {
    complete();
    return;
  }
  removeEvents();
}

void PurgeSessionsOperation::removeEvents() {
  // Runs before the screenshot purge, since a file can only become unreferenced once the events
  // using it are gone. If the removal fails, the purge is skipped and the run ends with the
  // errors.
  eventFactory_
      ->makeOperation(EventOperationType::remove(eventsToRemove_,
                                                 keepingAlive([this] { purgeScreenshots(); }),
                                                 keepingAlive([this](const ReplayError& error) {
                                                   errors_.push_back(error);
                                                   complete();
                                                 })))
      ->start();
}

void PurgeSessionsOperation::purgeScreenshots() {
  std::make_shared<PurgeScreenshotsOperation>(
      localStorageFactory_->localStorageManager(), localStorageFactory_->imageIdOperationsFactory(),
      keepingAlive([this](double purged) {
        purgedSize_ = purged;
        complete();
      }),
      keepingAlive([this](const std::vector<ReplayError>& errors) {
        errors_.insert(errors_.end(), errors.begin(), errors.end());
        complete();
      }))
      ->start();
}

// The common end of all paths. One recorded error is enough to choose the errors handler: if two
// of three sessions were trimmed and files were freed, the caller still gets the errors, and the
// freed size can be read only through purgedSize().
void PurgeSessionsOperation::complete() {
  finishThen([&] {
    if (errors_.empty()) {
      SRLogger::log(LogCategory::sessionReplay,
                    "Size purged from sessions = " + doubleText(purgedSize_) + "KB!",
                    LogLevel::all);
      if (successHandler_) successHandler_(purgedSize_);
      return;
    }
    if (errorsHandler_) errorsHandler_(errors_);
  });
}

RemoveAllDataOperation::RemoveAllDataOperation(
    std::shared_ptr<DBClient> dbClient,
    std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
    SuccessHandler successHandler, ErrorsHandler errorsHandler)
    : dbClient_(std::move(dbClient)),
      localStorageFactory_(std::move(localStorageFactory)),
      successHandler_(std::move(successHandler)),
      errorsHandler_(std::move(errorsHandler)) {}

void RemoveAllDataOperation::execute() {
  const auto reset = dbClient_->resetStore();
  // The error is kept rather than returned at once, so the files are removed in any case and
  // complete() still reports the failed reset. If both steps fail, the reset error comes first in
  // the list.
  if (!reset.isSuccess()) errors_.push_back(reset.error());
  std::make_shared<RemoveAllScreenshotsOperation>(
      localStorageFactory_->localStorageManager(), keepingAlive([this] { complete(); }),
      keepingAlive([this](const std::vector<ReplayError>& errors) {
        errors_.insert(errors_.end(), errors.begin(), errors.end());
        complete();
      }))
      ->start();
}

void RemoveAllDataOperation::complete() {
  finishThen([&] {
    if (errors_.empty()) {
      SRLogger::log(LogCategory::sessionReplay, "All data removed!", LogLevel::all);
      if (successHandler_) successHandler_();
      return;
    }
    if (errorsHandler_) errorsHandler_(errors_);
  });
}

}  // namespace qvx::replay
