#pragma once

// Making room in the screenshot folder: the fit test, the clean-up of chosen sessions and the
// staged deletion of whole sessions. Each runs its children inline, on the calling thread.

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/storage/operations/session_maintenance_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class EventOperationFactory;
class LocalStorageManager;
class LocalStorageOperationFactory;
class ReasonsOperationFactory;
class Session;
class SessionOperationFactory;

// Whether an image fits in the screenshot folder now, by the folder's running total and limit
// (LocalStorageManager::canFit); reads no file and cannot fail.
class CheckScreenshotCanFitOperation : public AsyncOperation {
 public:
  using ResultHandler = std::function<void(bool)>;

  CheckScreenshotCanFitOperation(std::shared_ptr<LocalStorageManager> localStorageManager,
                                 platform::Bytes imageData, ResultHandler onResultHandler);

  const std::shared_ptr<LocalStorageManager>& localStorageManager() const {
    return localStorageManager_;
  }
  const platform::Bytes& imageData() const { return imageData_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<LocalStorageManager> localStorageManager_;
  const platform::Bytes imageData_;
  const ResultHandler onResultHandler_;
};

// Removes the given sessions from the object store (RemoveSessionsOperation; an empty list
// removes nothing) and then purges the screenshot files nothing refers to any more, reporting the
// KiB freed. Each error is logged as "Failed to clean session due to: …" (Operations, SEVERE)
// before the list is reported.
class CleanSessionsOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(double)>;

  CleanSessionsOperation(std::shared_ptr<SessionOperationFactory> sessionsOperationFactory,
                         std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
                         SuccessHandler onSuccessHandler, ErrorsHandler onErrorsHandler,
                         std::vector<std::shared_ptr<Session>> sessions);

  const std::vector<std::shared_ptr<Session>>& sessions() const { return sessions_; }

 protected:
  void execute() override;

 private:
  void fail(const std::vector<ReplayError>& errors);

  const std::shared_ptr<SessionOperationFactory> sessionsOperationFactory_;
  const std::shared_ptr<LocalStorageOperationFactory> localStorageFactory_;
  const SuccessHandler onSuccessHandler_;
  const ErrorsHandler onErrorsHandler_;
  const std::vector<std::shared_ptr<Session>> sessions_;
};

// Makes room for an image, and in the object store (LocalStorageManager::databaseHasRoom: the fit
// test asks for both), by deleting whole stored sessions, in three stages of decreasing
// preference, each deleted session announced first by a "full storage" reason beacon (whose
// failure is logged and ignored):
//   1. sessions other than the current one, not sent in part and not crashed; then the fit test;
//   2. the current session, when it is not sent in part: the run ends (false, true) without a fit
//      test, and the current session is stopped;
//   3. only when stage 2 had nothing to delete: sessions other than the current one, sent in part
//      and not crashed; then the fit test, and when the image still does not fit the current
//      session is stopped and the run ends (false, true).
// Stopping the current session posts a task to the main queue that clears the holder only while
// it still holds that same session. No stored session at all ends the run with (false, false).
// The run ends once: on success "Free Up Space operation finished (…KB deleted)" (SessionReplay,
// ALL) and resultHandler(fits, stopped); after any failed read or clean-up, errorsHandler with
// every error.
class FreeUpSpaceOperation : public AsyncOperation {
 public:
  using ResultHandler = std::function<void(bool fits, bool currentSessionStopped)>;

  FreeUpSpaceOperation(std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                       std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
                       std::shared_ptr<EventOperationFactory> eventOperationFactory,
                       std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
                       std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory,
                       platform::Bytes imageData, ResultHandler resultHandler,
                       ErrorsHandler errorsHandler);

  const platform::Bytes& imageData() const { return imageData_; }
  // Given at construction and kept; no stage uses it.
  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }
  double purgedSize() const { return purgedSize_; }
  const std::vector<ReplayError>& errors() const { return errors_; }

 protected:
  void execute() override;

 private:
  using Sessions = std::vector<std::shared_ptr<Session>>;

  void stageOne(const Sessions& all);
  void stageTwo();
  void stageThree(const Sessions& all);
  // Every stored session; false (with the error collected) when the read failed.
  bool readSessions(Sessions& all);
  // The deletable sessions of `all` with the wanted sent-in-part flag (see the class comment).
  Sessions selectDeletable(const Sessions& all, bool partiallySent) const;
  // Sends the reasons for `chosen`, deletes them and tests the fit; true when that ended the run
  // (a failed clean-up, or the image fits now).
  bool deleteAndEndWhenItFits(const Sessions& chosen);
  void sendReasons(const Sessions& sessions);
  // Cleans `sessions`; true when it succeeded (its purged KiB are added).
  bool clean(const Sessions& sessions);
  bool fits();
  void stopCurrentSession(const std::shared_ptr<Session>& current);
  void complete(bool fits, bool currentSessionStopped);

  const std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  const std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  const std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  const std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory_;
  const std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory_;
  const platform::Bytes imageData_;
  const ResultHandler resultHandler_;
  const ErrorsHandler errorsHandler_;
  double purgedSize_ = 0;
  std::vector<ReplayError> errors_;
};

}  // namespace qvx::replay
