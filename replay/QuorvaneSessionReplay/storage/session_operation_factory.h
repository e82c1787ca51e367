/*
 * Describes work on stored sessions as a value and declares the factory that turns it into an
 * operation. A static function such as save or trim packs its arguments and handlers into one case
 * of a variant; makeOperation takes that request, picks the operation by the case and adds the
 * dependencies the factory was built with. The request itself does no work, so it can be made
 * before anything is ready to run. The factory has to be owned by a shared_ptr before it is asked
 * for an end-time update or a removal of invalid sessions, since both receive a pointer to the
 * factory itself.
 */
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/operations/get_all_sessions_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/remove_invalid_sessions_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/save_sessions_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_cleanup_and_end_time_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/session_maintenance_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// These types appear here just behind shared pointers, so declaring their names spares includers
// the full headers.
class EventOperationFactory;
class LogManager;
class LogOperationFactory;
class ReasonsOperationFactory;
class SessionsRepository;
class TrackingConfigurationDataSource;

// The work on stored sessions that SessionOperationFactory builds, one case each.
class SessionOperationType : public OperationType {
 public:
  // Every stored session except those of the given visits (GetAllSessionsOperation).
  struct GetAll {
    // The visits to leave out, not the ones to fetch; an empty list names no exceptions.
    std::vector<VisitId> exceptVisitIds;
    GetAllSessionsOperation::SuccessHandler onSuccess;
    GetAllSessionsOperation::ErrorHandler onError;
  };
  // Writes the sessions (SaveSessionsOperation).
  struct Save {
    // The vector belongs to the request, but the sessions in it are shared with the caller, so a
    // later change to a session shows through this list too.
    std::vector<std::shared_ptr<Session>> sessions;
    SaveSessionsOperation::SuccessHandler onSuccess;
    SaveSessionsOperation::ErrorHandler onError;
  };

  // Deletes the sessions of these visits (RemoveSessionsOperation).
  struct Remove {
    // The visits to delete, the opposite sense of the list in RemoveAll.
    std::vector<VisitId> visitIds;
    RemoveSessionsOperation::SuccessHandler onSuccess;
    RemoveSessionsOperation::ErrorHandler onError;
  };
  // Deletes every session but those of these visits (RemoveAllSessionsOperation).
  struct RemoveAll {
    // The visits to keep. With visits 1, 2 and 3 stored, a list holding 2 asks for 1 and 3 to go,
    // while the same list in Remove asks for 2 to go.
    std::vector<VisitId> exceptVisitIds;
    RemoveAllSessionsOperation::SuccessHandler onSuccess;
    RemoveAllSessionsOperation::ErrorHandler onError;
  };
  // Shortens the session by its oldest events (TrimSessionOperation).
  struct Trim {
    // A single session, unlike the lists in the other cases; trimming several takes one request
    // for each.
    std::shared_ptr<Session> session;
    TrimSessionOperation::SuccessHandler onSuccess;
    TrimSessionOperation::ErrorHandler onError;
  };
  // Dates the sessions by their latest events (UpdateSessionEndTimeOperation).
  struct UpdateSessionsEndTime {
    // Shared pointers, so the operation is given the caller's session objects rather than copies
    // of them.
    std::vector<std::shared_ptr<Session>> sessions;
    UpdateSessionEndTimeOperation::SuccessHandler onSuccess;
    UpdateSessionEndTimeOperation::ErrorHandler onError;
  };

  // Drops the sessions that may no longer be sent and hands on the rest
  // (RemoveInvalidSessionsOperation); no crash list for the scheduler flow.
  struct RemoveInvalid {
    // No value and an empty list are different states: the first says that no crash list was
    // supplied, the second that one was supplied and names no visit. Keep them apart when filling
    // this field.
    std::optional<std::vector<VisitId>> crashedVisitIds;
    std::vector<std::shared_ptr<Session>> sessions;
    // These two fields end in Handler, unlike onSuccess and onError in the other cases, so code
    // written for any case by field name won't compile for this one.
    RemoveInvalidSessionsOperation::SuccessHandler onSuccessHandler;
    RemoveInvalidSessionsOperation::ErrorHandler onErrorHandler;
  };

  using Case = std::variant<GetAll, Save, Remove, RemoveAll, Trim, UpdateSessionsEndTime,
                            RemoveInvalid>;

  // A request is built around an existing case. Being explicit, the constructor keeps a bare
  // struct from converting to a request by accident.
  explicit SessionOperationType(Case value) : case_(std::move(value)) {}
  // For looking at the request without changing it.
  const Case& value() const { return case_; }
  // makeOperation empties its request through this overload. Once moved from, the request still
  // holds the same case, but its lists and handlers should not be relied on, so build a new
  // request for a second operation.
  Case& value() { return case_; }

  // Arguments are taken by value and moved inward, so a caller that passes temporaries or moved
  // lists pays for no copy of the list.
  static SessionOperationType getAll(std::vector<VisitId> exceptVisitIds,
                                     GetAllSessionsOperation::SuccessHandler onSuccess,
                                     GetAllSessionsOperation::ErrorHandler onError) {
    return SessionOperationType(
        GetAll{std::move(exceptVisitIds), std::move(onSuccess), std::move(onError)});
  }
  static SessionOperationType save(std::vector<std::shared_ptr<Session>> sessions,
                                   SaveSessionsOperation::SuccessHandler onSuccess,
                                   SaveSessionsOperation::ErrorHandler onError) {
    // The braces fill the struct by position, so a change to the order of its fields must be
    // repeated here.
    return SessionOperationType(
        Save{std::move(sessions), std::move(onSuccess), std::move(onError)});
  }
  static SessionOperationType remove(std::vector<VisitId> visitIds,
                                     RemoveSessionsOperation::SuccessHandler onSuccess,
                                     RemoveSessionsOperation::ErrorHandler onError) {
    return SessionOperationType(
        Remove{std::move(visitIds), std::move(onSuccess), std::move(onError)});
  }
  // Takes the same list type as remove but with the opposite meaning, so the compiler can't tell a
  // list of visits to keep from one of visits to delete.
  static SessionOperationType removeAll(std::vector<VisitId> exceptVisitIds,
                                        RemoveAllSessionsOperation::SuccessHandler onSuccess,
                                        RemoveAllSessionsOperation::ErrorHandler onError) {
    return SessionOperationType(
        RemoveAll{std::move(exceptVisitIds), std::move(onSuccess), std::move(onError)});
  }
  static SessionOperationType trim(std::shared_ptr<Session> session,
                                   TrimSessionOperation::SuccessHandler onSuccess,
                                   TrimSessionOperation::ErrorHandler onError) {
    return SessionOperationType(Trim{std::move(session), std::move(onSuccess), std::move(onError)});
  }
  static SessionOperationType updateSessionsEndTime(
      std::vector<std::shared_ptr<Session>> sessions,
      UpdateSessionEndTimeOperation::SuccessHandler onSuccess,
      UpdateSessionEndTimeOperation::ErrorHandler onError) {
    return SessionOperationType(
        UpdateSessionsEndTime{std::move(sessions), std::move(onSuccess), std::move(onError)});
  }
  // Pass std::nullopt, not an empty vector, when there is no crash list to give.
  static SessionOperationType removeInvalid(
      std::optional<std::vector<VisitId>> crashedVisitIds,
      std::vector<std::shared_ptr<Session>> sessions,
      RemoveInvalidSessionsOperation::SuccessHandler onSuccessHandler,
      RemoveInvalidSessionsOperation::ErrorHandler onErrorHandler) {
    return SessionOperationType(RemoveInvalid{std::move(crashedVisitIds), std::move(sessions),
                                              std::move(onSuccessHandler),
                                              std::move(onErrorHandler)});
  }

 private:
  // Matched by type and not by index in makeOperation, so the order of the alternatives doesn't
  // matter there, while a new alternative needs a branch.
  Case case_;
};

// Makes the storage operations on sessions over the dependencies it holds. Session handling reads
// its sessionsRepository to save sessions. Held by a shared_ptr: the end-time update gets the
// factory itself.
class SessionOperationFactory : public std::enable_shared_from_this<SessionOperationFactory> {
 public:
  using OperationKind = SessionOperationType;

  // Stores the pointers as given, with no check for null, and starts no work. shared_from_this is
  // not usable yet at this point, because the owning shared_ptr is set up after the constructor
  // returns.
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
  // Virtual, since the class is meant to be overridden and may be destroyed through a base
  // pointer.
  virtual ~SessionOperationFactory() = default;

  // A copy would be a separate object with its own ownership, so the factory is shared by pointer
  // instead.
  SessionOperationFactory(const SessionOperationFactory&) = delete;
  SessionOperationFactory& operator=(const SessionOperationFactory&) = delete;

  // Returns a reference to the member; copy the pointer if it must outlive the factory.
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

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(SessionOperationType kind);

  // What the case getAll builds.
  virtual std::shared_ptr<GetAllSessionsOperation> getAllSessions(
      std::vector<VisitId> except, GetAllSessionsOperation::SuccessHandler onSuccess,
      GetAllSessionsOperation::ErrorHandler onError);

 private:
  // No method reassigns these after construction, so each operation of a given kind is built over
  // the same dependencies for the factory's whole life.
  std::shared_ptr<SessionsRepository> sessionsRepository_;
  std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  std::shared_ptr<LogManager> logManager_;
  std::shared_ptr<LogOperationFactory> logOperationFactory_;
  std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory_;
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
};

}  // namespace qvx::replay
