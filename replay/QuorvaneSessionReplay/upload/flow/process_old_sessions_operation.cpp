/*
 * Turns stored sessions into upload jobs through a chain in which the success callback of one
 * nested operation starts the next: load, mark crashed and date, remove invalid, make jobs. The
 * chain relies on each start() running its callbacks before it returns, since the last line of
 * markAndDate() reports for the whole chain. errors_ gathers the failures along the way, and
 * forcedOperationExit_ records that the outcome has been reported, so later steps neither report
 * again nor make jobs.
 */
#include "replay/QuorvaneSessionReplay/upload/flow/process_old_sessions_operation.h"

#include <algorithm>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

ProcessOldSessionsOperation::ProcessOldSessionsOperation(
    std::shared_ptr<SessionOperationFactory> sessionFactory,
    std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
    std::shared_ptr<SyncJobsOperationFactory> syncJobsFactory, SuccessHandler successHandler,
    ErrorsHandler errorsHandler, std::vector<VisitId> crashedVisitIds,
    std::optional<VisitId> currentSessionVisitId)
    : sessionFactory_(std::move(sessionFactory)),
      localStorageFactory_(std::move(localStorageFactory)),
      syncJobsFactory_(std::move(syncJobsFactory)),
      successHandler_(std::move(successHandler)),
      errorsHandler_(std::move(errorsHandler)),
      crashedVisitIds_(std::move(crashedVisitIds)),
      currentSessionVisitId_(std::move(currentSessionVisitId)) {}

void ProcessOldSessionsOperation::complete() {
  if (forcedOperationExit_) return;
  // The list decides the outcome: a single collected error turns the report into a failure and the
  // errors handler gets everything gathered so far. Either handler may be empty and is then
  // skipped.
  finishThen([&] {
    if (errors_.empty()) {
      if (successHandler_) successHandler_();
    } else if (errorsHandler_) {
      errorsHandler_(errors_);
    }
  });
}

void ProcessOldSessionsOperation::fail(const ReplayError& error) {
  errors_.push_back(error);
  // Must come before the flag is set, because complete() returns early once it is true. On a
  // second failure the flag is already up, so that error is only appended.
  complete();
  forcedOperationExit_ = true;
}

// The returned callback holds a bare this, so it must not outlive the operation; nested operations
// therefore have to report while execute() is running.
std::function<void(const ReplayError&)> ProcessOldSessionsOperation::failing() {
  return [this](const ReplayError& error) { fail(error); };
}

void ProcessOldSessionsOperation::execute() {
  std::vector<VisitId> except;
  if (currentSessionVisitId_) except.push_back(*currentSessionVisitId_);
  sessionFactory_
      ->getAllSessions(
          std::move(except),
          [this](const std::vector<std::shared_ptr<Session>>& sessions) { markAndDate(sessions); },
          failing())
      ->start();
}

void ProcessOldSessionsOperation::markAndDate(
    const std::vector<std::shared_ptr<Session>>& sessions) {
  for (const auto& session : sessions) {
    // A session already flagged as crashed needs no second save.
    if (!session || session->didCrash()) continue;
    const bool named = std::find(crashedVisitIds_.begin(), crashedVisitIds_.end(),
                                 session->visitId()) != crashedVisitIds_.end();
    if (!named) continue;
    session->setDidCrash(true);
    // A failed save reports through fail(), yet this loop and the dating below still run;
    // makeJobs() then skips the sessions because the flag is set.
    sessionFactory_->makeOperation(SessionOperationType::save({session}, [] {}, failing()))->start();
  }
  sessionFactory_
      ->makeOperation(SessionOperationType::updateSessionsEndTime(
          sessions,
          [this](const std::vector<std::shared_ptr<Session>>& dated) { removeInvalid(dated); },
          failing()))
      ->start();
  // Reached after the nested chain has run, so errors from purging and job creation are part of
  // the report. After a fail() it does nothing.
  complete();
}

void ProcessOldSessionsOperation::removeInvalid(
    const std::vector<std::shared_ptr<Session>>& sessions) {
  sessionFactory_
      ->makeOperation(SessionOperationType::removeInvalid(
          crashedVisitIds_, sessions,
          [this](const std::vector<std::shared_ptr<Session>>& kept) { makeJobs(kept); }, failing()))
      ->start();
}

void ProcessOldSessionsOperation::makeJobs(const std::vector<std::shared_ptr<Session>>& sessions) {
  for (const auto& session : sessions) {
    // The flag is tested per session, so a store failure in one purge also ends job creation for
    // the sessions after it.
    if (!session || session->events().empty() || forcedOperationExit_) continue;
    if (session->state() != SessionState::trimCrash) {
      createJobs(session);
      continue;
    }
    // Both locals are set by reference while start() runs below. A purge that reports nothing
    // leaves purged false, and the session gets no jobs.
    bool purged = false;
    bool stop = false;
    localStorageFactory_
        ->makeOperation(LocalStorageOperationType::purge(
            {session}, [&purged](double) { purged = true; },
            [this, &purged, &stop](const std::vector<ReplayError>& errors) {
              // A failed purge still counts as done: errors without a PersistenceError leave
              // purged true and stop false, so the jobs are made. With one among them, stop is
              // true and they are not.
              purged = true;
              errors_.insert(errors_.end(), errors.begin(), errors.end());
              const bool storeFailed =
                  std::any_of(errors.begin(), errors.end(), [](const ReplayError& error) {
                    return error.enumName() == PersistenceError::kName;
                  });
              if (storeFailed) {
                complete();
                forcedOperationExit_ = true;
                stop = true;
              }
            }))
        ->start();
    if (purged && !stop) createJobs(session);
  }
}

void ProcessOldSessionsOperation::createJobs(const std::shared_ptr<Session>& session) {
  syncJobsFactory_
      ->makeOperation(SyncJobsOperationType::createJobs(
          session, [this, session](const JobsInfo& info, const std::vector<ReplayError>& errors) {
            // Errors from job creation do not stop the remaining sessions, but they make the final
            // report a failure.
            errors_.insert(errors_.end(), errors.begin(), errors.end());
            const std::size_t made = info.screenshotJobs.size() + info.beaconDataJobs.size();
            SRLogger::log(LogCategory::sessionReplay,
                          "Created " + std::to_string(made) + " sync jobs for session with visitId " +
                              session->visitId().description() + " and state " +
                              std::string(replay::description(session->state())),
                          LogLevel::all);
          }))
      ->start();
}

}  // namespace qvx::replay
