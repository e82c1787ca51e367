/*
 * Sends the stored jobs of one kind, beacon data or screenshots, for the sessions it was given or
 * for all stored ones. execute() checks the network and obtains the sessions, syncSessions()
 * gathers their jobs and drops expired ones, and sendJobs() sends the rest one after another, with
 * jobSent() cleaning up after each success. Failures that count for the caller gather in errors_,
 * which finish() reports; failures in cleaning or in sending a retention reason only reach the
 * log. The nested operations write to locals and members of the run, so they have to answer before
 * their start() returns.
 */
#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation.h"

#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/flow/reachability.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace {

constexpr char kSyncSeparator[] = "=============********===================";
// The line the expired-job report names, whatever the file's layout.
constexpr std::int64_t kExpiredReportLine = 127;

// A separator, the message, a separator (Communication, SEVERE).
void logSyncBlock(const std::string& message) {
  SRLogger::log(LogCategory::communication, kSyncSeparator, LogLevel::severe);
  SRLogger::log(LogCategory::communication, message, LogLevel::severe);
  SRLogger::log(LogCategory::communication, kSyncSeparator, LogLevel::severe);
}

// Only logs, so a job that was sent but couldn't be cleaned doesn't turn the run into a failed
// one.
void logFailedClean(const std::vector<ReplayError>& errors) {
  SRLogger::log(LogCategory::communication, "Failed to clean job -> " + errorListText(errors),
                LogLevel::severe);
}

}  // namespace

template <class T>
SyncOperation<T>::SyncOperation(std::shared_ptr<SyncOperationFactory<T>> syncOperationsFactory,
                                std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
                                std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory,
                                FinishHandler finishHandler, ErrorsHandler errorsHandler,
                                std::shared_ptr<Reachability> reachability,
                                std::shared_ptr<TrackingConfigurationDataSource> configurationController,
                                std::vector<std::shared_ptr<Session>> sessions)
    : syncOperationsFactory_(std::move(syncOperationsFactory)),
      sessionOperationFactory_(std::move(sessionOperationFactory)),
      reasonsOperationFactory_(std::move(reasonsOperationFactory)),
      finishHandler_(std::move(finishHandler)),
      errorsHandler_(std::move(errorsHandler)),
      reachability_(std::move(reachability)),
      configurationController_(std::move(configurationController)),
      sessions_(std::move(sessions)) {}

template <class T>
void SyncOperation<T>::finish() {
  // It reports after AsyncOperation::finish(), where its owner may let go of it.
  const auto self = retainedSelf();
  AsyncOperation::finish();
  // A cancelled operation did no work and reports none; a finished one reports once.
  if (isCancelled() || reported_.exchange(true)) return;
  // A run that stopped for lack of a network, or because the transmission mode didn't match, has
  // collected no error and therefore ends in finishHandler_.
  if (errors_.empty()) {
    if (finishHandler_) finishHandler_();
  } else if (errorsHandler_) {
    errorsHandler_(errors_);
  }
}

template <class T>
void SyncOperation<T>::execute() {
  // A missing reachability object is treated like a missing network.
  if (!reachability_ || !reachability_->isConnectedToAnyNetwork()) {
    logSyncBlock("No network available.");
    finish();
    return;
  }
  // An empty list doesn't mean that there is nothing to do: it makes the run load the sessions
  // from the store below.
  if (!sessions_.empty()) {
    syncSessions(sessions_);
    return;
  }
  // The closures hold the operation weakly, so they don't keep it alive; an answer that arrives
  // after it is gone does no work on it. shared_from_this() requires the operation to be owned by
  // a std::shared_ptr.
  const std::weak_ptr<SyncOperation> weakSelf =
      std::static_pointer_cast<SyncOperation>(shared_from_this());
  sessionOperationFactory_
      ->makeOperation(SessionOperationType::getAll(
          {},
          [weakSelf](const std::vector<std::shared_ptr<Session>>& sessions) {
            if (const auto self = weakSelf.lock()) self->syncSessions(sessions);
          },
          [weakSelf](const ReplayError& error) {
            SRLogger::log(LogCategory::communication,
                          "Failed to sync data with cluster -> " + error.description(),
                          LogLevel::severe);
            if (const auto self = weakSelf.lock()) {
              self->errors_.push_back(error);
              self->finish();
            }
          }))
      ->start();
}

// Flattens the jobs of all sessions into one list, in session order, so that expiry, time limit
// and sending treat them as a single queue.
template <class T>
void SyncOperation<T>::syncSessions(const std::vector<std::shared_ptr<Session>>& sessions) {
  std::vector<std::shared_ptr<T>> jobs;
  for (const auto& session : sessions) {
    if (!session) continue;
    for (const auto& job : session->jobs()) {
      // A session carries jobs of several kinds; the cast yields null for the other ones, which
      // leaves them to the run for their own type.
      if (auto ofKind = std::dynamic_pointer_cast<T>(job)) jobs.push_back(std::move(ofKind));
    }
  }
  if (jobs.empty()) {
    finish();
    return;
  }
  // Runs before the mode check and the time limit: expired screenshot jobs are cleaned even on a
  // network that may not carry them, and with 3 of 10 jobs discarded the limit is 7 times the
  // per-job value.
  jobs = discardExpired(jobs);
  if (jobs.empty()) {
    finish();
    return;
  }
  // Decided at compile time: beacon data is sent whatever the transmission mode, while screenshot
  // jobs stay stored until a run finds a matching network.
  if constexpr (std::is_same_v<T, ScreenshotJob>) {
    if (!transmissionModeMatches()) {
      logSyncBlock("Transmission mode does not match with your device network configuration.");
      finish();
      return;
    }
  }
  restartTimeout(ReplayLimits::kSyncTimeoutPerJobSeconds * static_cast<double>(jobs.size()));
  sendJobs(jobs);
}

template <class T>
std::vector<std::shared_ptr<T>> SyncOperation<T>::discardExpired(
    const std::vector<std::shared_ptr<T>>& jobs) {
  // Whole seconds of the retention; minutes beyond 64 bits of seconds saturate.
  const double retention =
      static_cast<double>(configurationController_->trackingConfiguration()->longRetentionTime().seconds());
  // Filled from the callbacks of clean() and read by the second loop, which is why those callbacks
  // have to run before this function returns. Collecting identifiers first avoids changing the
  // list while it is being walked and keeps the remaining jobs in order.
  std::unordered_set<std::string> discarded;
  for (const auto& job : jobs) {
    if (!job->shouldDiscardDueRetentionTime(retention)) continue;
    clean(job, [this, job, &discarded] {
      const auto session = job->session();
      if (!session) {
        SRLogger::log(LogCategory::operations, "Job has been removed without session",
                      LogLevel::all);
        return;
      }
      sendRetentionReason(session);
      reportExpired(session);
      discarded.insert(job->identifier());
    });
  }
  std::vector<std::shared_ptr<T>> kept;
  for (const auto& job : jobs) {
    if (!discarded.contains(job->identifier())) kept.push_back(job);
  }
  return kept;
}

template <class T>
bool SyncOperation<T>::transmissionModeMatches() {
  // A fresh probe on every run, so a change of network is seen at once.
  Reachability probe;
  return probe.matches(configurationController_->trackingConfiguration()->transmissionMode());
}

// Tries each job in turn and goes on after an ordinary error, but a server error ends the loop. If
// job 1 is sent, job 2 fails with another error and job 3 with a server error, job 4 is not tried
// and the errors handler receives two errors.
template <class T>
void SyncOperation<T>::sendJobs(const std::vector<std::shared_ptr<T>>& jobs) {
  using Kind = SyncOperationType<T>;
  for (const auto& job : jobs) {
    bool stop = false;
    syncOperationsFactory_
        ->makeOperation(Kind::send(
            job, [this](const std::shared_ptr<T>& sent) { jobSent(sent); },
            [this, &stop](const ReplayError& error) {
              errors_.push_back(error);
              if (error.is(APIConnectionError::kName, APIConnectionError::serverError)) {
                stop = true;
              }
            }))
        ->start();
    if (stop) break;  // the later jobs wait for a later run
  }
  // The callbacks only collect, so this single call reports the whole batch.
  finish();
}

template <class T>
void SyncOperation<T>::jobSent(const std::shared_ptr<T>& job) {
  // The first job sent for a session sets the flag and saves it; for three jobs of one session
  // that makes one save, as the other two find the flag set.
  if (const auto session = job->session(); session && !session->isPartiallySent()) {
    session->setPartiallySent(true);
    sessionOperationFactory_
        ->makeOperation(SessionOperationType::save(
            {session}, [] {},
            [this](const ReplayError& error) {
              SRLogger::log(LogCategory::communication,
                            "Failed to save session -> " + error.description(), LogLevel::severe);
              // Counts as an error of the run, yet doesn't hold back the clean below, because the
              // job itself has been sent.
              errors_.push_back(error);
            }))
        ->start();
  }
  // Without this the job would remain stored and be sent again by the next run.
  clean(job, [] {});
}

// Hands onSuccess to the clean operation as its success handler, so follow-up work such as the
// expiry report depends on the clean having succeeded. Errors go to logFailedClean().
template <class T>
void SyncOperation<T>::clean(const std::shared_ptr<T>& job, std::function<void()> onSuccess) {
  syncOperationsFactory_
      ->makeOperation(SyncOperationType<T>::clean(job, std::move(onSuccess), logFailedClean))
      ->start();
}

template <class T>
void SyncOperation<T>::sendRetentionReason(const std::shared_ptr<Session>& session) {
  const std::string prefix =
      "Retention Time excedeed for a job of the session " + session->visitId().description();
  // The closures copy the message text and capture neither the operation nor the session, so they
  // depend on the lifetime of neither.
  reasonsOperationFactory_
      ->makeOperation(ReasonsOperationType::send(
          Reason::retentionTime, session, platform::Date::now(),
          [prefix] { SRLogger::log(LogCategory::operations, prefix + " ", LogLevel::all); },
          [prefix](const ReplayError& error) {
            SRLogger::log(LogCategory::operations,
                          prefix + " failed with error: " + error.description(),
                          LogLevel::severe);
          }))
      ->start();
}

// Called once for each expired job, so a session with three of them is reported three times.
// Without a logger the report is dropped and the run goes on.
template <class T>
void SyncOperation<T>::reportExpired(const std::shared_ptr<Session>& session) {
  const VisitId visit = session->visitId();
  const auto logger = agentPort()->logger();
  if (!logger) return;
  logger->severe(LogCategory::sessionReplay, __FILE__, kExpiredReportLine,
                 "visitId=" + visit.visitorId + "_" +
                     VisitId::makeVisitId(visit.sessionId, visit.sessionSeq),
                 SelfMonitoringEventName::coreAgentSRRemovedExpiredBeacon);
}

// The member templates are defined in this file, so other files can link only against the types
// instantiated here; a new job type needs its own line.
template class SyncOperation<BeaconDataJob>;
template class SyncOperation<ScreenshotJob>;

}  // namespace qvx::replay
