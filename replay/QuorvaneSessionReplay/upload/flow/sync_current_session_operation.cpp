/*
 * Runs one upload pass over the session now being recorded, as a straight line of nested
 * operations whose answers land in local variables. execute() picks the session, gets a chunk of
 * its events, turns that into screenshot and beacon jobs and sends the beacons; keepAndClean()
 * then does the storage work. Events are removed only near the end, so a run that stops earlier
 * leaves them for a later one. Failures gather in errors_, and every way out goes through
 * finish(), which picks the handler from that list.
 */
#include "replay/QuorvaneSessionReplay/upload/flow/sync_current_session_operation.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

SyncCurrentSessionOperation::SyncCurrentSessionOperation(
    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
    std::shared_ptr<TimeCheckerProtocol> timeChecker,
    std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
    std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory,
    std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
    std::shared_ptr<BeaconSyncFactory> syncBeaconDataJobOperationFactory,
    std::shared_ptr<ScreenshotSyncFactory> syncScreenshotJobsOperationFactory,
    std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
    std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory,
    std::shared_ptr<EventOperationFactory> eventOperationFactory, SuccessHandler successHandler,
    ErrorsHandler errorsHandler)
    : currentSessionDataSource_(std::move(currentSessionDataSource)),
      timeChecker_(std::move(timeChecker)),
      trackingConfigurationDataSource_(std::move(trackingConfigurationDataSource)),
      sessionChunkOperationFactory_(std::move(sessionChunkOperationFactory)),
      sessionOperationFactory_(std::move(sessionOperationFactory)),
      syncBeaconDataJobOperationFactory_(std::move(syncBeaconDataJobOperationFactory)),
      syncScreenshotJobsOperationFactory_(std::move(syncScreenshotJobsOperationFactory)),
      screenshotJobOperationFactory_(std::move(screenshotJobOperationFactory)),
      beaconDataJobOperationFactory_(std::move(beaconDataJobOperationFactory)),
      eventOperationFactory_(std::move(eventOperationFactory)),
      successHandler_(std::move(successHandler)),
      errorsHandler_(std::move(errorsHandler)) {}

void SyncCurrentSessionOperation::finish() {
  // It reports after AsyncOperation::finish(), where its owner may let go of it.
  const auto self = retainedSelf();
  // Without self the last reference could go away in this call, and the lines below would then
  // read members of a destroyed object.
  AsyncOperation::finish();
  // A cancelled operation never ran its body: it has nothing to report.
  if (!ran_.load() || reported_.exchange(true)) return;
  // One collected error is enough for the errors handler, even after a partial upload: if the
  // second of three beacons fails with an error, the list holds that error although the first
  // beacon was sent.
  if (errors_.empty()) {
    if (successHandler_) successHandler_();
  } else if (errorsHandler_) {
    errorsHandler_(errors_);
  }
}

// Ends the run on a failed step. A step that gave no error adds nothing to the list, so the report
// then depends on what was collected before.
void SyncCurrentSessionOperation::fail(std::optional<ReplayError> error) {
  if (error) errors_.push_back(std::move(*error));
  finish();
}

// Compares the time since the last event with the short retention, read anew on each call; the
// built-in limit serves when there is no configuration. The comparison is strict: with a retention
// of 120 s, a session quiet for exactly 120 s is not idle yet, one quiet for 120.5 s is.
bool SyncCurrentSessionOperation::isCurrentSessionIdle() const {
  if (!currentSession_) return false;
  const auto last = currentSession_->lastEventTimestamp();
  if (!last) return false;
  Time retention = Time::Minutes(ReplayLimits::kShortRetentionMinutes);
  if (trackingConfigurationDataSource_) {
    if (const auto configuration = trackingConfigurationDataSource_->trackingConfiguration()) {
      retention = configuration->shortRetentionTime();
    }
  }
  // Wall-clock time: a last event dated after now gives a negative value, which doesn't count as
  // idle.
  const double quiet = platform::Date::now().timeIntervalSinceDate(*last);
  return quiet > static_cast<double>(retention.seconds());
}

void SyncCurrentSessionOperation::execute() {
  // Set before the first possible exit, so that a run without a usable session still reports from
  // finish().
  ran_ = true;
  auto session = currentSessionDataSource_ ? currentSessionDataSource_->currentSession() : nullptr;
  // Only a full session (state 2) is uploaded while it is recorded.
  if (!session || session->events().empty() || session->state() != SessionState::full) {
    finish();
    return;
  }
  // isCurrentSessionIdle(), recordLastEventTime(), saveSession() and keepAndClean() read this
  // member instead of taking a parameter, so it has to be set before any of them is called.
  currentSession_ = session;

  std::shared_ptr<SessionChunk> chunk;
  // The callbacks in this file write to locals captured by reference. That holds only because the
  // nested operation answers before start() returns; one that answered later would write to a dead
  // stack frame.
  sessionChunkOperationFactory_
      ->makeOperation(SessionChunkOperationType::createSessionChunk(
          session, [&chunk](const std::shared_ptr<SessionChunk>& made) {
            if (!chunk) chunk = made;
          }))
      ->start();
  if (!chunk) {  // a chunk operation that never reported leaves nothing to send
    finish();
    return;
  }

  if (!chunk->events().empty()) {
    // Comes before the idle check below, which then judges the session by the newest event of this
    // chunk and not by an older saved time.
    recordLastEventTime(*chunk);
    const std::string visit = session->visitId().description();
    // A failed save is only logged here: the new time is already set on the session object, which
    // is what the rest of the run reads.
    if (const auto error = saveSession()) {
      SRLogger::log(LogCategory::agentSession,
                    "error updating session " + visit + ": " + errorDebugForm(*error),
                    LogLevel::warning);
    } else {
      SRLogger::log(LogCategory::agentSession, "session " + visit + " last time updated",
                    LogLevel::all);
    }
  }

  // A session that has already sent something is never released here, however long it has been
  // quiet. One that has sent nothing ends its run at this point without a beacon, and its stored
  // events are not touched.
  if (!session->isPartiallySent() && isCurrentSessionIdle()) {
    // Only the session judged here: a visit made current meanwhile stays.
    currentSessionDataSource_->clearCurrentSessionIf(session);
    finish();
    return;
  }

  // Made before the beacon data because serializedDataOf() takes them as input. They are held only
  // in this list until keepAndClean() has them stored, which doesn't happen unless the first
  // beacon went out.
  std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs;
  sessionChunkOperationFactory_
      ->makeOperation(SessionChunkOperationType::createScreenshotJobs(
          session, chunk,
          [&screenshotJobs](const std::vector<std::shared_ptr<ScreenshotJob>>& jobs) {
            screenshotJobs = jobs;
          }))
      ->start();

  auto serialized = serializedDataOf(chunk, screenshotJobs);
  if (!serialized) {
    fail(BeaconSerializerError::error(BeaconSerializerError::sessionDataError));
    return;
  }
  std::vector<std::shared_ptr<BeaconDataJob>> beaconJobs;
  std::optional<ReplayError> generationError;
  sessionChunkOperationFactory_
      ->makeOperation(SessionChunkOperationType::generateSyncJob(
          session, std::move(*serialized),
          [&beaconJobs](const std::vector<std::shared_ptr<BeaconDataJob>>& jobs) {
            beaconJobs = jobs;
          },
          [&generationError](const ReplayError& error) {
            if (!generationError) generationError = error;
          }))
      ->start();
  // An error outweighs any jobs that were delivered as well: nothing is sent from a generation
  // that reported a failure.
  if (generationError) {
    fail(std::move(generationError));
    return;
  }
  if (beaconJobs.empty()) {
    finish();
    return;
  }

  // Widens the time limit to the work ahead before the first send starts waiting: 3 beacons and 4
  // screenshot jobs give 7 times the per-job limit.
  restartTimeout(static_cast<double>(beaconJobs.size() + screenshotJobs.size()) *
                 ReplayLimits::kSyncTimeoutPerJobSeconds);
  // The first beacon is sent apart from the others because up to here the run can simply stop.
  // Once it has gone out, the session counts as partially sent and the beacons that fail later
  // have to be kept.
  if (auto first = send(beaconJobs.front()); !first.sent) {
    // Nothing is saved and the events stay: the next flow chunks them again.
    fail(std::move(first.error));
    return;
  }
  // Written once per session, on its first successful beacon; later runs find the flag set and
  // skip the save.
  if (!session->isPartiallySent()) {
    session->setPartiallySent(true);
    if (auto error = saveSession()) {
      fail(std::move(error));
      return;
    }
  }
  // Sending stops at the first failure, and that job and all after it are kept in their order.
  // With five jobs and a failure at index 2, the jobs 2, 3 and 4 end up here.
  std::vector<std::shared_ptr<BeaconDataJob>> unsent;
  for (std::size_t next = 1; next < beaconJobs.size(); ++next) {
    auto outcome = send(beaconJobs[next]);
    if (outcome.sent) continue;
    if (outcome.error) errors_.push_back(std::move(*outcome.error));
    unsent.assign(beaconJobs.begin() + static_cast<std::ptrdiff_t>(next), beaconJobs.end());
    break;
  }
  keepAndClean(*chunk, screenshotJobs, std::move(unsent));
}

// The order protects the data: unsent beacons are saved before the events they were built from are
// removed, so a failed save leaves those events in place.
void SyncCurrentSessionOperation::keepAndClean(
    const SessionChunk& chunk, const std::vector<std::shared_ptr<ScreenshotJob>>& screenshotJobs,
    std::vector<std::shared_ptr<BeaconDataJob>> unsent) {
  const bool keptBeacons = !unsent.empty();
  if (keptBeacons) {
    std::optional<ReplayError> saveError;
    bool saved = false;
    beaconDataJobOperationFactory_
        ->makeOperation(BeaconDataJobOperationType::save(
            std::move(unsent), [&saved] { saved = true; },
            [&saveError](const ReplayError& error) {
              if (!saveError) saveError = error;
            }))
        ->start();
    // Tests the success flag and not the error, so a save that never answered also stops the run
    // before any event is removed.
    if (!saved) {
      fail(std::move(saveError));
      return;
    }
  }

  // The empty callback means that the outcome of this step doesn't influence the run.
  screenshotJobOperationFactory_->storeScreenshotJobs(currentSession_, screenshotJobs, [] {})->start();

  std::optional<ReplayError> removeError;
  bool removed = false;
  eventOperationFactory_
      ->makeOperation(EventOperationType::remove(
          chunk.events(), [&removed] { removed = true; },
          [&removeError](const ReplayError& error) {
            if (!removeError) removeError = error;
          }))
      ->start();
  if (!removed) {
    fail(std::move(removeError));
    return;
  }
  // Follows the successful removal from the store, so a failed one leaves the session object
  // unchanged too. Walking the chunk's list leaves events recorded since the chunk was made in the
  // session.
  for (const auto& event : chunk.events()) currentSession_->removeEvent(event);

  // Both tests are needed: a send that never answered leaves errors_ empty but still has beacons
  // kept.
  if (!errors_.empty() || keptBeacons) {
    // A kept beacon: the stored screenshot jobs wait for a later job sync.
    finish();
    return;
  }
  bool synced = false;
  // The empty session list asks for all stored sessions, so jobs left by earlier runs are sent as
  // well. Only the first answer counts, and its errors join those of this run, which is why
  // finish() comes after it.
  syncScreenshotJobsOperationFactory_
      ->makeOperation(ScreenshotSyncFactory::Kind::sync(
          {},
          [&synced] {
            if (synced) return;
            synced = true;
            SRLogger::log(LogCategory::operations, "Successfully sync current session screenshotjobs",
                          LogLevel::all);
          },
          [this, &synced](const std::vector<ReplayError>& errors) {
            if (synced) return;
            synced = true;
            errors_.insert(errors_.end(), errors.begin(), errors.end());
          }))
      ->start();
  finish();
}

// Turns the callbacks of one send into a return value. The first answer is final, so an outcome is
// never both sent and failed.
SyncCurrentSessionOperation::SendOutcome SyncCurrentSessionOperation::send(
    const std::shared_ptr<BeaconDataJob>& job) {
  SendOutcome outcome;
  bool answered = false;
  syncBeaconDataJobOperationFactory_
      ->makeOperation(BeaconSyncFactory::Kind::send(
          job,
          [&outcome, &answered](const std::shared_ptr<BeaconDataJob>&) {
            if (answered) return;
            answered = true;
            outcome.sent = true;
          },
          [&outcome, &answered](const ReplayError& error) {
            if (answered) return;
            answered = true;
            outcome.error = error;
          }))
      ->start();
  return outcome;
}

void SyncCurrentSessionOperation::recordLastEventTime(const SessionChunk& chunk) {
  // The latest time in the chunk: its event list follows the set's order, not time.
  std::optional<platform::Date> latest;
  for (const auto& event : chunk.events()) {
    if (!event) continue;
    // An event without an end counts by its start: one from 10 to 40 and one that started at 30
    // give 40. If the chunk holds only null entries, the session keeps its previous time.
    const platform::Date time = event->endTime().value_or(event->startTime());
    if (!latest || time.timeIntervalSince1970() > latest->timeIntervalSince1970()) latest = time;
  }
  if (latest) currentSession_->setLastEventTimestamp(latest);
}

std::optional<ReplayError> SyncCurrentSessionOperation::saveSession() {
  std::optional<ReplayError> error;
  bool saved = false;
  sessionOperationFactory_
      ->makeOperation(SessionOperationType::save(
          {currentSession_}, [&saved] { saved = true; },
          [&error](const ReplayError& failure) {
            if (!error) error = failure;
          }))
      ->start();
  if (saved || error) return error;
  return std::nullopt;
}

}  // namespace qvx::replay
