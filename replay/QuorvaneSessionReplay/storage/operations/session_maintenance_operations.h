#pragma once

// The upkeep of stored sessions: removing chosen sessions, or all but some; shortening a session
// by its oldest events; shortening many and purging the screenshot files freed; and wiping every
// stored record and screenshot. Each runs its children inline, then finishes and calls exactly one
// of its closures.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/operations/event_store_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class DBClient;
class EventOperationFactory;
class LocalStorageOperationFactory;
class LogManager;
class Session;
class SessionOperationFactory;
class SessionsRepository;

using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

// Deletes the stored sessions of the given visits (with what is stored for them). Success logs
// "Removing expired sessions:" (Operations, ALL); a failure logs "It was not possible to remove all
// sessions due to error: …" (Persistence, SEVERE).
class RemoveSessionsOperation : public CompletionOperation {
 public:
  RemoveSessionsOperation(std::shared_ptr<SessionsRepository> sessionsRepository,
                          std::vector<VisitId> visitIds, SuccessHandler onSuccessHandler,
                          ErrorHandler onErrorHandler);

  const std::shared_ptr<SessionsRepository>& sessionsRepository() const {
    return sessionsRepository_;
  }
  const std::vector<VisitId>& visitIds() const { return visitIds_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SessionsRepository> sessionsRepository_;
  const std::vector<VisitId> visitIds_;
};

// Deletes every stored session except those of the given visits; as RemoveSessionsOperation,
// without the success line.
class RemoveAllSessionsOperation : public CompletionOperation {
 public:
  RemoveAllSessionsOperation(std::shared_ptr<SessionsRepository> sessionsRepository,
                             std::vector<VisitId> exceptVisitIds, SuccessHandler onSuccessHandler,
                             ErrorHandler onErrorHandler);

  const std::shared_ptr<SessionsRepository>& sessionsRepository() const {
    return sessionsRepository_;
  }
  const std::vector<VisitId>& exceptVisitIds() const { return exceptVisitIds_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SessionsRepository> sessionsRepository_;
  const std::vector<VisitId> exceptVisitIds_;
};

// Reads the session's stored events newest first, splits them with the event trim and keeps the
// recent part in `session.events`; the trim's line "Session trimmed -> …" is logged
// (SessionReplay, ALL) and stored as a replay log line of the session. Reports the events to
// remove; deletes nothing itself.
class TrimSessionOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const EventList&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  TrimSessionOperation(std::shared_ptr<Session> session, std::shared_ptr<LogManager> logManager,
                       std::shared_ptr<EventOperationFactory> eventOperationFactory,
                       SuccessHandler successHandler, ErrorHandler errorHandler);

  const std::shared_ptr<Session>& session() const { return session_; }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }
  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }

 protected:
  void execute() override;

 private:
  void trim(const EventList& events);
  void fail(const ReplayError& error);

  const std::shared_ptr<Session> session_;
  const std::shared_ptr<LogManager> logManager_;
  const std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  const SuccessHandler successHandler_;
  const ErrorHandler errorHandler_;
};

// Trims every given session, removes the events the trims dropped, then purges the screenshot
// files nothing refers to any more and reports the KiB freed. Completes once: a failed trim is
// recorded and the run goes on as for the others; when any step failed, errorsHandler receives
// every error, otherwise "Size purged from sessions = …KB!" (SessionReplay, ALL) is logged and
// successHandler receives the KiB.
class PurgeSessionsOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(double)>;

  PurgeSessionsOperation(std::shared_ptr<SessionOperationFactory> sessionFactory,
                         std::shared_ptr<EventOperationFactory> eventFactory,
                         std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
                         SuccessHandler successHandler, ErrorsHandler errorsHandler,
                         std::vector<std::shared_ptr<Session>> sessions);

  const std::vector<std::shared_ptr<Session>>& sessions() const { return sessions_; }
  double purgedSize() const { return purgedSize_; }
  const std::vector<ReplayError>& errors() const { return errors_; }

 protected:
  void execute() override;

 private:
  void trimReported();
  void removeEvents();
  void purgeScreenshots();
  void complete();

  const std::shared_ptr<SessionOperationFactory> sessionFactory_;
  const std::shared_ptr<EventOperationFactory> eventFactory_;
  const std::shared_ptr<LocalStorageOperationFactory> localStorageFactory_;
  const SuccessHandler successHandler_;
  const ErrorsHandler errorsHandler_;
  const std::vector<std::shared_ptr<Session>> sessions_;
  EventList eventsToRemove_;
  double purgedSize_ = 0;
  std::vector<ReplayError> errors_;
  std::size_t trimmedSessions_ = 0;  // trims still outstanding
};

// The emergency wipe: drops the object store and makes it anew, then removes every screenshot
// file; a failed reset never prevents the file removal. Success logs "All data removed!"
// (SessionReplay, ALL); otherwise errorsHandler receives every error.
class RemoveAllDataOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void()>;

  RemoveAllDataOperation(std::shared_ptr<DBClient> dbClient,
                         std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
                         SuccessHandler successHandler, ErrorsHandler errorsHandler);

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::vector<ReplayError>& errors() const { return errors_; }

 protected:
  void execute() override;

 private:
  void complete();

  const std::shared_ptr<DBClient> dbClient_;
  const std::shared_ptr<LocalStorageOperationFactory> localStorageFactory_;
  const SuccessHandler successHandler_;
  const ErrorsHandler errorsHandler_;
  std::vector<ReplayError> errors_;
};

}  // namespace qvx::replay
