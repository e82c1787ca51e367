/*
 * Frees storage for a screenshot by deleting whole sessions until the image fits or the stages run
 * out. FreeUpSpaceOperation drives the run: it reads the sessions, picks those a stage may delete,
 * sends their reasons, cleans them through CleanSessionsOperation and asks
 * CheckScreenshotCanFitOperation whether to go on. The stages share errors_ and purgedSize_, which
 * child closures fill and complete reads at the end. Control flow is synchronous: each child's
 * result is read right after its start(), so one that answered later would count as failed or as
 * not fitting. Every path must reach complete exactly once.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/free_up_space_operation.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_file_operations.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/double_text.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

CheckScreenshotCanFitOperation::CheckScreenshotCanFitOperation(
    std::shared_ptr<LocalStorageManager> localStorageManager, platform::Bytes imageData,
    ResultHandler onResultHandler)
    : localStorageManager_(std::move(localStorageManager)),
      imageData_(std::move(imageData)),
      onResultHandler_(std::move(onResultHandler)) {}

void CheckScreenshotCanFitOperation::execute() {
  // Only the byte count enters the test; the image's content is not looked at. The answer
  // describes this moment and reserves no room.
  const bool fits = LocalStorageManager::canFit(static_cast<double>(imageData_.size()));
  finishThen([&] {
    if (onResultHandler_) onResultHandler_(fits);
  });
}

CleanSessionsOperation::CleanSessionsOperation(
    std::shared_ptr<SessionOperationFactory> sessionsOperationFactory,
    std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
    SuccessHandler onSuccessHandler, ErrorsHandler onErrorsHandler,
    std::vector<std::shared_ptr<Session>> sessions)
    : sessionsOperationFactory_(std::move(sessionsOperationFactory)),
      localStorageFactory_(std::move(localStorageFactory)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorsHandler_(std::move(onErrorsHandler)),
      sessions_(std::move(sessions)) {}

void CleanSessionsOperation::execute() {
  std::vector<VisitId> visitIds;
  visitIds.reserve(sessions_.size());
  // Sessions are removed by visit identifier, so only the identifiers go to the child. The
  // pointers are dereferenced unchecked: the list must hold no null.
  for (const auto& session : sessions_) visitIds.push_back(session->visitId());
  // The children complete, with their closures, before their start() returns.
  std::make_shared<RemoveSessionsOperation>(
      sessionsOperationFactory_->sessionsRepository(), std::move(visitIds), keepingAlive([this] {
        // The purge starts only from the removal's success closure. The order matters: while the
        // sessions' rows exist their screenshots are still referred to, so an earlier purge would
        // leave those files in place. When the removal fails, no purge runs.
        std::make_shared<PurgeScreenshotsOperation>(
            localStorageFactory_->localStorageManager(),
            localStorageFactory_->imageIdOperationsFactory(), keepingAlive([this](double purged) {
              finishThen([&] {
                if (onSuccessHandler_) onSuccessHandler_(purged);
              });
            }),
            keepingAlive([this](const std::vector<ReplayError>& errors) { fail(errors); }))
            ->start();
      }),
      keepingAlive([this](const ReplayError& error) { fail({error}); }))
      ->start();
}

// Serves both children: a failed removal arrives as a list of one error, a failed purge with its
// own list. Three errors give three log lines but a single call of the handler.
void CleanSessionsOperation::fail(const std::vector<ReplayError>& errors) {
  for (const auto& error : errors) {
    SRLogger::log(LogCategory::operations, "Failed to clean session due to: " + error.description(),
                  LogLevel::severe);
  }
  finishThen([&] {
    if (onErrorsHandler_) onErrorsHandler_(errors);
  });
}

FreeUpSpaceOperation::FreeUpSpaceOperation(
    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
    std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
    std::shared_ptr<EventOperationFactory> eventOperationFactory,
    std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
    std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory, platform::Bytes imageData,
    ResultHandler resultHandler, ErrorsHandler errorsHandler)
    : currentSessionDataSource_(std::move(currentSessionDataSource)),
      sessionOperationFactory_(std::move(sessionOperationFactory)),
      eventOperationFactory_(std::move(eventOperationFactory)),
      localStorageOperationFactory_(std::move(localStorageOperationFactory)),
      reasonsOperationFactory_(std::move(reasonsOperationFactory)),
      imageData_(std::move(imageData)),
      resultHandler_(std::move(resultHandler)),
      errorsHandler_(std::move(errorsHandler)) {}

void FreeUpSpaceOperation::execute() {
  Sessions all;
  // Two cases share this exit and part again in complete: a failed read has put an error in
  // errors_, so the error handler is called, while an empty store reports (false, false) as a
  // result, without a fit test.
  if (!readSessions(all) || all.empty()) {
    complete(false, false);
    return;
  }
  stageOne(all);
}

void FreeUpSpaceOperation::stageOne(const Sessions& all) {
  // An empty selection still goes through the clean-up, whose purge of unreferenced files may by
  // itself free enough room to end the run here.
  if (deleteAndEndWhenItFits(selectDeletable(all, false))) return;
  stageTwo();
}

void FreeUpSpaceOperation::stageTwo() {
  const auto current =
      currentSessionDataSource_ ? currentSessionDataSource_->currentSession() : nullptr;
  if (!current || current->isPartiallySent()) {
    // Stage one has deleted sessions since the first read, so stage three gets a fresh list
    // instead of the old one.
    Sessions all;
    if (!readSessions(all)) {
      complete(false, false);
      return;
    }
    stageThree(all);
    return;
  }
  sendReasons({current});
  // The stop below is posted whether or not this clean-up succeeded. With success the run reports
  // (false, true); with a failure errors_ is no longer empty, so complete calls the error handler
  // and the flags are not used.
  const bool cleaned = clean({current});
  stopCurrentSession(current);
  complete(false, cleaned);
}

void FreeUpSpaceOperation::stageThree(const Sessions& all) {
  // Reached only when there is no current session or it has been sent in part. The selection still
  // leaves the current session's rows alone; if the image does not fit afterwards, that session is
  // stopped, not deleted.
  if (deleteAndEndWhenItFits(selectDeletable(all, true))) return;
  stopCurrentSession(currentSessionDataSource_ ? currentSessionDataSource_->currentSession()
                                               : nullptr);
  complete(false, true);
}

// The answer tells whether the run has ended, not whether the image fits: a failed clean-up also
// gives true. After true the caller must return at once, because complete has already been called.
bool FreeUpSpaceOperation::deleteAndEndWhenItFits(const Sessions& chosen) {
  sendReasons(chosen);
  if (!clean(chosen)) {
    complete(false, false);
    return true;
  }
  if (fits()) {
    complete(true, false);
    return true;
  }
  return false;
}

bool FreeUpSpaceOperation::readSessions(Sessions& all) {
  // The answers land in shared results: one that came after this returned finds them still there.
  const auto read = std::make_shared<std::optional<Sessions>>();
  sessionOperationFactory_
      ->getAllSessions(
          {}, [read](const GetAllSessionsOperation::Items& sessions) { *read = sessions; },
          keepingAlive([this](const ReplayError& error) { errors_.push_back(error); }))
      ->start();
  // An unset optional means the read failed, which keeps it apart from a successful read of no
  // sessions: that one sets an empty list and answers true.
  if (!*read) return false;
  all = std::move(**read);
  return true;
}

FreeUpSpaceOperation::Sessions FreeUpSpaceOperation::selectDeletable(const Sessions& all,
                                                                     bool partiallySent) const {
  // The current session is matched by visit identifier, not by pointer, since sessions read from
  // the store are objects rebuilt from their rows. Without a current session nothing is left out
  // on that ground.
  const auto current =
      currentSessionDataSource_ ? currentSessionDataSource_->currentSession() : nullptr;
  const std::optional<VisitId> currentVisit =
      current ? std::optional<VisitId>(current->visitId()) : std::nullopt;
  Sessions chosen;
  for (const auto& session : all) {
    // Take A unsent, B sent in part, C crashed and D current. With partiallySent false only A is
    // chosen, with true only B; C is passed over either way, and D by the next check.
    if (session->isPartiallySent() != partiallySent || session->didCrash()) continue;
    if (currentVisit && session->visitId() == *currentVisit) continue;
    chosen.push_back(session);
  }
  return chosen;
}

void FreeUpSpaceOperation::sendReasons(const Sessions& sessions) {
  for (const auto& session : sessions) {
    // The text is copied into both closures, so they need neither the session nor this operation.
    // A failed send is only logged and not added to errors_, so it cannot turn the run into a
    // failure.
    const std::string visit = session->visitId().description();
    // Each send runs to its end, callbacks included, before the next is built.
    reasonsOperationFactory_
        ->makeOperation(ReasonsOperationType::send(
            Reason::fullStorage, session, platform::Date::now(),
            [visit] {
              SRLogger::log(LogCategory::operations,
                            "Full Storage RFNSR for session " + visit + " was sent", LogLevel::all);
            },
            [visit](const ReplayError& error) {
              SRLogger::log(LogCategory::operations,
                            "Full Storage RFNSR for session " + visit +
                                " failed with error: " + error.description(),
                            LogLevel::severe);
            }))
        ->start();
  }
}

bool FreeUpSpaceOperation::clean(const Sessions& sessions) {
  const auto cleaned = std::make_shared<bool>(false);
  std::make_shared<CleanSessionsOperation>(
      localStorageOperationFactory_->sessionFactory(), localStorageOperationFactory_,
      keepingAlive([this, cleaned](double purged) {
        // Adds up over the stages: 120 from stage one and 40 from stage two make the 160 that
        // complete logs.
        purgedSize_ += purged;
        *cleaned = true;
      }),
      keepingAlive([this](const std::vector<ReplayError>& errors) {
        errors_.insert(errors_.end(), errors.begin(), errors.end());
      }),
      sessions)
      ->start();
  // Still false unless the success closure has run, so a failure needs no flag of its own; its
  // errors are already in errors_.
  return *cleaned;
}

bool FreeUpSpaceOperation::fits() {
  const auto fits = std::make_shared<bool>(false);
  std::make_shared<CheckScreenshotCanFitOperation>(
      localStorageOperationFactory_->localStorageManager(), imageData_,
      [fits](bool answer) { *fits = answer; })
      ->start();
  // The database's limit is kept the same way: room is room in both.
  const auto& sessions = sessionOperationFactory_->sessionsRepository();
  const auto& client = sessions ? sessions->dbClient() : nullptr;
  // Both limits must have room. Without a repository or a client there is no database to ask, and
  // the folder's answer decides alone.
  return *fits && (!client || LocalStorageManager::databaseHasRoom(*client));
}

void FreeUpSpaceOperation::stopCurrentSession(const std::shared_ptr<Session>& current) {
  // With no current session or no holder there is nothing to clear, so callers may pass null. The
  // task captures both pointers by value and so does not depend on this operation still existing.
  if (!current || !currentSessionDataSource_) return;
  // Later, on the main queue; a session that became current meanwhile stays.
  platform::DispatchQueue::main()->async(
      [holder = currentSessionDataSource_, current] { holder->clearCurrentSessionIf(current); });
}

void FreeUpSpaceOperation::complete(bool fits, bool currentSessionStopped) {
  finishThen([&] {
    // Errors outrank the flags: one error collected at any stage sends the whole list to the error
    // handler, and neither the summary line nor the result handler follows.
    if (!errors_.empty()) {
      if (errorsHandler_) errorsHandler_(errors_);
      return;
    }
    SRLogger::log(LogCategory::sessionReplay,
                  "Free Up Space operation finished (" + doubleText(purgedSize_) + "KB deleted)",
                  LogLevel::all);
    if (resultHandler_) resultHandler_(fits, currentSessionStopped);
  });
}

}  // namespace qvx::replay
