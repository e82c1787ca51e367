// The jobs of the classic store's queue: what each category does to the store, the beacon sends,
// the purge of old sessions and the repair of orphaned measurements.

#include "agent/classic/Quorvane/Communication/qvx_db_manager.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_crash_events_state_machine.h"
#include "agent/classic/Quorvane/Communication/qvx_database_file_size_monitor.h"
#include "agent/classic/Quorvane/Communication/qvx_db_queue_objects.h"
#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Events/second_gen_event_throttling.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_source_timer.h"
#include "platform/foundation/threads/thread.h"
#include "platform/uikit/ui_application.h"

namespace qvx {

namespace {

using db_queue::MeasurementPtr;
using db_queue::SessionPtr;

}  // namespace

// Works in two stages: the first switch takes the categories whose object is not a session, and
// the rest share one session check before the second switch. A job with the wrong object type is
// logged and still answered with true, so it is removed and can't block the front of the queue.
bool QVXDBManager::handle(const QVXDBQueueElement& element, std::size_t& step, std::size_t steps) {
  switch (element.category) {
    case QVXDBCategoryInsertMeasurement: {
      const auto* measurement = db_queue::objectAs<MeasurementPtr>(element.object);
      if (measurement == nullptr || !*measurement) {
        QVXLog(Warning, dbManager, "Unable to insert measurement: Wrong data type: %@",
               db_queue::classNameOf(element.object));
        return true;
      }
      // Passes step by reference because merging takes further jobs out of this pass.
      insertMeasurements(*measurement, step, steps);
      return true;
    }
    case QVXDBCategoryDeleteMeasurements: {
      const auto* list = db_queue::objectAs<QVXMeasurementList>(element.object);
      if (list == nullptr) {
        QVXLog(Warning, dbManager, "Unable to delete measurements: Wrong data type: %@",
               db_queue::classNameOf(element.object));
        return true;
      }
      deleteMeasurements(*list);
      return true;
    }
    case QVXDBCategoryInsertCrashReport:
      insertCrashReport(element.object);
      return true;
    case QVXDBCategoryEndBackgroundTask: {
      QVXLog(All, dbManager, "Ending background task");
      const auto task = db_queue::numberOf(element.object);
      if (!task) {
        QVXLog(Warning, dbManager, "Unable to end background task: Wrong data type: %@",
               db_queue::classNameOf(element.object));
      } else if (*task != 0) {
        platform::UIApplication::sharedApplication()->endBackgroundTask(
            static_cast<unsigned long>(*task));
      }
      return true;
    }
    default:
      break;
  }
  // Required for the remaining categories, including those that make no use of the session, such
  // as closing the database or stopping the thread. Whoever queues them must supply a non-null
  // session, or the job is dropped.
  const auto* sessionPtr = db_queue::objectAs<SessionPtr>(element.object);
  if (sessionPtr == nullptr || !*sessionPtr) {
    QVXLog(Warning, dbManager, "Invalid sessionInfo in DB queue");
    return true;
  }
  const SessionPtr& session = *sessionPtr;
  // May be null when no store is set, so the cases below test it before use.
  const auto layer = sqlAbstractionLayer();
  switch (element.category) {
    case QVXDBCategorySendMetrics:
      return sendMetrics(session);
    case QVXDBCategoryInsertSession:
      if (layer) layer->insertSession(*session);
      QVXLog(All, dbManager, "Inserted session with id %d into database",
             static_cast<int32_t>(session->sessionId()));
      return true;
    case QVXDBCategoryUpdateSession: {
      // A missing layer is reported the same way as a failed update. The purgeProcessed flag
      // chooses only the wording of the log; the update itself is the same.
      const int result = layer ? layer->updateSession(*session) : -1;
      const auto id = static_cast<int32_t>(session->sessionId());
      if (session->purgeProcessed()) {
        if (result == -1) {
          QVXLog(Warning, dbManager, "Cannot mark session with id %d purged in database", id);
        } else {
          QVXLog(All, dbManager, "Marked session with id %d purged in database", id);
        }
      } else if (result == -1) {
        QVXLog(Warning, dbManager, "Cannot update session with id %d in database", id);
      } else {
        QVXLog(All, dbManager, "Updated session with id %d in database", id);
      }
      return true;
    }
    case QVXDBCategoryDeleteSessionData: {
      const auto id = static_cast<int32_t>(session->sessionId());
      QVXLog(All, dbManager, "Deleting crash information for sessionId:%d", id);
      // The two deletes are independent: a failure of the first is logged and the second still
      // runs. The session's own row is not touched here.
      if (!layer || layer->deleteCrashReportForSessionIdentification(*session) < 0) logSqlError();
      QVXLog(All, dbManager, "Deleting measurements for sessionId:%d", id);
      if (!layer || layer->deleteMeasurementsForSessionIdentification(*session) < 0) logSqlError();
      return true;
    }
    case QVXDBCategoryPurgeOldSessions:
      purgeOldSessions(session);
      return true;
    case QVXDBCategoryCloseDatabase:
      QVXLog(All, dbManager, "Closing the database");
      // Closes the store only; the thread and the queue carry on.
      if (layer) layer->closeDb();
      return true;
    case QVXDBCategorySendingEnded: {
      // Ends what sendMetrics began: until this job runs, the flag makes further sends of the
      // session return early. It is cleared on the session first, because the calls below copy the
      // value from there.
      session->setGetInProgress(false);
      // The send marked the cache's records of this session too (see sendMetrics); a record the
      // send was not given (the previous run's, when a purge read the session from the store)
      // would otherwise keep every later send of the session out for the rest of the process.
      const auto& cache = QVXGlobals::sharedInstance()->sessionCache();
      if (cache) {
        syncGetInProgressFromSession(session, cache->sessionInfo());
        syncGetInProgressFromSession(session, cache->previousRunSessionInfo());
      }
      QVXLog(All, dbManager, "DBManager get has ended on session %d",
             static_cast<int32_t>(session->sessionId()));
      // A shutdown that was waiting for this send can now be completed.
      if (QVXGlobals::sharedInstance()->shutdownInProgress()) {
        if (auto controller = agentController()) controller->completeShutdown();
      }
      return true;
    }
    case QVXDBCategoryStopThread:
      QVXLog(All, dbManager, "Stopping database thread");
      // Runs on the worker itself and only raises the exit flag. The jobs left in this pass are
      // still handled, and the loop ends after it.
      stopDBMgrThread();
      return true;
    case QVXDBCategoryOrphanedMeasurementCheck:
      repairOrphans();
      return true;
    default:
      QVXLog(All, dbManager, "Invalid DB queue request, position %llu",
             static_cast<unsigned long long>(step));
      return true;
  }
}

// Reads the failure last recorded by the abstraction layer, so call it directly after the failing
// statement, before another one runs.
void QVXDBManager::logSqlError() {
  const auto failure = QVXSqliteAbstractionLayer::lastFailure();
  QVXLog(Warning, dbManager, "SQL Error occurred - errcode: %i - errmsg: %@", failure.code,
         failure.message);
}

// Gathers the inserts that directly follow the first one and writes them in one call. With inserts
// a, b, c and then a delete queued, steps is 4: b and c are taken, step goes from 0 to 2, and the
// delete ends the loop. The caller then removes a, and the delete runs as step 3.
void QVXDBManager::insertMeasurements(const std::shared_ptr<QVXMeasurement>& firstMeasurement,
                                      std::size_t& step, std::size_t steps) {
  QVXMeasurementList batch{firstMeasurement};
  {
    std::lock_guard guard(lock_);
    // The first condition keeps the batch to jobs counted when the pass began, so steady new
    // inserts can't extend it without end. The second guarantees that index 1 exists. Index 0 is
    // the job being handled, which the caller removes.
    while (step + 1 < steps && messageQueue_.size() > 1) {
      const auto& next = messageQueue_[1];
      const auto* measurement = db_queue::objectAs<MeasurementPtr>(next.object);
      if (next.category != QVXDBCategoryInsertMeasurement || measurement == nullptr ||
          !*measurement) {
        break;
      }
      // Copied into the batch before the erase, because the pointer refers into the queue element
      // that the erase destroys.
      batch.push_back(*measurement);
      messageQueue_.erase(messageQueue_.begin() + 1);
      ++step;
    }
  }
  // Runs after lock_ is released, so callers can go on queueing during the write.
  if (auto layer = sqlAbstractionLayer()) layer->insertBulkMeasurements(&batch);
}

// Identifies a measurement by its session, event type, name and lifecycle sequence, and deletes
// them one at a time. A failure is logged and the loop goes on with the next; null entries are
// skipped.
void QVXDBManager::deleteMeasurements(const QVXMeasurementList& list) {
  const auto layer = sqlAbstractionLayer();
  for (const auto& measurement : list) {
    if (!measurement) continue;
    const int result = layer ? layer->deleteMeasurementForSessionIdentification(
                                   *db_queue::identityOf(*measurement), measurement->eventType(),
                                   measurement->name(), measurement->lifecycleSequence0())
                             : -1;
    if (result < 0) logSqlError();
  }
  QVXLog(All, dbManager, "Deleted %d items from database", static_cast<int>(list.size()));
}

void QVXDBManager::insertCrashReport(const std::any& object) {
  const auto layer = sqlAbstractionLayer();
  const int32_t keep = maxCachedCrashesCount();
  // Passes one less than the limit to leave room for the report inserted below: with a limit of 3
  // the call gets 2. It has to come before the insert, or the new report would count among those
  // being trimmed. A limit of 0 or less trims nothing.
  if (keep > 0 && layer) layer->deleteOlderReports(keep - 1);
  const auto* info = db_queue::objectAs<std::shared_ptr<QVXDBQueueCrashInfo>>(object);
  if (info == nullptr || !*info) {
    QVXLog(Warning, dbManager, "Unable to insert crash report: Wrong data type: %@",
           db_queue::classNameOf(object));
    return;
  }
  // enqueueSession always supplies the text, so it can be absent only in a job queued through
  // enqueueCategory. An empty text counts as present.
  if (!(*info)->formattedCrash || !(*info)->session) {
    QVXLog(Warning, dbManager, "Unable to insert crash report, invalid crash data");
    return;
  }
  QVXLog(All, dbManager, "Inserting crash report into database");
  if (!layer || layer->insertCrashReportForSessionIdentification(*(*info)->session,
                                                                 *(*info)->formattedCrash) == -1) {
    // Besides the log, the failure is stored in the shared state, where other code can read it.
    // Without a layer there is no SQL error to take, so a fixed code and message are used.
    auto globals = QVXGlobals::sharedInstance();
    const auto failure = QVXSqliteAbstractionLayer::lastFailure();
    globals->setLastErrorCode(layer ? failure.code : -1);
    globals->setLastErrorMsg(layer ? failure.message : std::string("Database not open"));
    QVXLog(Warning, dbManager, "SQL Error occurred - errcode:%i - errmsg:%@",
           globals->lastErrorCode(), globals->lastErrorMsg());
  }
}

// Copies the flag only when both records describe the same session; a null on either side is
// ignored. sendMetrics uses it in both directions, first to read the flag from the cache and then
// to write it back.
void QVXDBManager::syncGetInProgressFromSession(const std::shared_ptr<QVXSessionInfo>& from,
                                                const std::shared_ptr<QVXSessionInfo>& to) {
  if (from && to && db_queue::sameSession(*from, *to)) to->setGetInProgress(from->getInProgress());
}

bool QVXDBManager::sendMetrics(const std::shared_ptr<QVXSessionInfo>& session) {
  // The store must reflect all queued changes before it is read. The request goes to the back of
  // the queue, behind the pending inserts and deletes, and the original is removed. With send,
  // insert queued, the insert runs next and the send follows in the next pass.
  if (hasMoreDBModificationsQueued()) {
    QVXLog(All, dbManager, "QVX_SEND_METRICS while pending modifications -> rescheduling");
    enqueueCategory(QVXDBCategorySendMetrics, session);
    return true;
  }
  auto globals = QVXGlobals::sharedInstance();
  const auto& cache = globals->sessionCache();
  const auto current = cache->sessionInfo();
  const auto previous = cache->previousRunSessionInfo();
  // The job's session may be a different object from the cache's record of the same session, so
  // the flag is first brought over from there. This lets a send begun through one object hold back
  // a send requested through another.
  syncGetInProgressFromSession(current, session);
  syncGetInProgressFromSession(previous, session);
  if (session->getInProgress()) {
    QVXLog(All, communication, "Ignoring QVX_SEND_METRICS request as getInProgress:YES");
    return true;
  }
  // Set before the store is read and copied to the cache's matching records, so that later
  // requests see it. The sending-ended job clears it.
  session->setGetInProgress(true);
  syncGetInProgressFromSession(session, current);
  syncGetInProgressFromSession(session, previous);
  QVXLog(All, dbManager, "DBManager get in progress on session %d",
         static_cast<int32_t>(session->sessionId()));

  const auto layer = sqlAbstractionLayer();
  QVXMeasurementList measurements;
  // A failed read leaves the list empty and is treated like a session with nothing to send.
  if (layer) {
    if (auto read = layer->getMeasurementsForSessionIdentification(*session)) {
      measurements = std::move(*read);
    }
  }
  const int32_t keep = maxCachedCrashesCount();
  QVXMeasurementList dated;
  QVXMeasurementList toSend;
  // Splits the list without changing the order within either part. The pointers are moved, so
  // measurements holds only nulls afterwards.
  for (auto& measurement : measurements) {
    (isMeasurementDated(*measurement, keep) ? dated : toSend).push_back(std::move(measurement));
  }
  if (!dated.empty()) {
    QVXLog(All, dbManager,
           "DBManager detected outdated measurements during sending, scheduling for deletion");
    // Only queued, so the rows are still in the store when this send goes out; the outdated
    // measurements are simply not part of it.
    enqueueDeleteMeasurements(std::move(dated));
  }
  const auto controller = agentController();
  if (toSend.empty()) {
    QVXLog(All, dbManager, "No measurements to send to communication manager");
    globals->setActiveMetricCount(0);
    session->setGetInProgress(false);
    if (controller) controller->abortCommManager();
    // No directive goes to the communication thread on this path, so a pending shutdown is
    // completed here rather than by a later sending-ended job.
    if (globals->shutdownInProgress() && controller) controller->completeShutdown();
    return true;
  }
  const auto endSession = std::find_if(toSend.begin(), toSend.end(), [](const auto& measurement) {
    return measurement->eventType() == QVXEventTypeEndSession;
  });
  // Moves the end-session event to the back and keeps the others in order: tap, end, crash becomes
  // tap, crash, end.
  if (endSession != toSend.end()) std::rotate(endSession, endSession + 1, toSend.end());
  // Saved here because toSend is moved into the directive below, while the count is still needed
  // for the log.
  const auto count = toSend.size();
  globals->setActiveMetricCount(static_cast<int32_t>(count));
  if (controller) {
    controller->enqueueNotificationNormal(QVXInternalDirective::initWithDirective(
        QVXDirectiveSendMetrics, session, std::vector<std::any>{session, std::move(toSend)}));
  }
  QVXLog(All, dbManager, "Sent %tu measurements to communication manager", count);
  return true;
}

// Compares the distance between the start and the agent's clock with a limit chosen by event type.
// Crashes get the longer limit only when crashes are to be kept (keepCount above 0),
// self-monitoring events always get it, and the rest get the short one. An age equal to the limit
// is not yet dated, and a measurement without a start time never is.
bool QVXDBManager::isMeasurementDated(const QVXMeasurement& measurement, int32_t keepCount) const {
  const auto start = measurement.startTimestamp();
  if (!start) return false;
  // The absolute value means that a start in the future ages as well: one 50 s ahead of the
  // agent's clock has the age 50, just like one 50 s behind it.
  const double age = std::fabs(start->timeIntervalSinceDate(agentTime()));
  double limit = ClassicRoadLimits::purgeShortAgeSeconds;
  if (measurement.eventType() == QVXEventTypeCrash) {
    limit = keepCount > 0 ? ClassicRoadLimits::purgeKeptAgeSeconds
                          : ClassicRoadLimits::purgeShortAgeSeconds;
  } else if (measurement.eventType() == QVXEventTypeSelfMonitoring) {
    limit = ClassicRoadLimits::purgeKeptAgeSeconds;
  }
  return age > limit;
}

// Looks through the stored sessions other than the current one, reports their recent crashes to
// the state machine and queues deletes for those that are outdated or belong to another
// application id. Nothing is deleted directly. While deletes were queued the purge runs again
// behind them, and the controller is told only after a pass that queued none.
void QVXDBManager::purgeOldSessions(const std::shared_ptr<QVXSessionInfo>& current) {
  const auto machine = QVXCrashEventsStateMachineProtocol::sharedStateMachine();
  const auto layer = sqlAbstractionLayer();
  // A missing layer gives -1 and takes the branch with nothing to purge, so the other branch can
  // use the layer without a further null check.
  const int count = layer ? layer->getSessionsCount() : -1;
  if (count < 2) {
    QVXLog(All, dbManager, "There are no sessions to purge");
  } else {
    QVXLog(All, dbManager, "Initiating purge because there are multiple sessions");
    const int32_t keep = maxCachedCrashesCount();
    bool reschedule = false;
    const auto currentApplId = current->applId();
    for (const auto& session : layer->getAllSessions().value_or(QVXSessionList{})) {
      if (db_queue::sameSession(*session, *current)) continue;
      const auto unsent =
          layer->getMeasurementsForSessionIdentification(*session).value_or(QVXMeasurementList{});
      std::size_t datedCount = 0;
      for (const auto& measurement : unsent) {
        if (isMeasurementDated(*measurement, keep)) {
          // A dated crash is only counted, not announced; just the crashes still worth sending
          // reach the state machine.
          ++datedCount;
        } else if (measurement->eventType() == QVXEventTypeCrash) {
          QVXLog(All, dbManager, "found crash in session, notifying listeners");
          if (machine) machine->addCrash(measurement);
        }
      }
      // Without this line a session with no measurements would pass the test below as 0 == 0 and
      // be queued for deletion, and the purge would reschedule itself again and again. Such rows
      // are left to repairOrphans.
      if (unsent.empty()) continue;
      const auto applId = session->applId();
      // Applies only if the current session has an application id. A stored session without one
      // then counts as changed.
      if (currentApplId && (!applId || *applId != *currentApplId)) {
        QVXLog(All, dbManager,
               "DBManager detected a changing application id (%@ vs %@), deleting session and "
               "rescheduling",
               applId, currentApplId);
        enqueueCategory(QVXDBCategoryDeleteSessionData, session);
        reschedule = true;
      }
      // Holds only when every measurement is dated; a single recent one keeps the whole session.
      // With 3 measurements of which 2 are dated, nothing is queued here.
      if (datedCount == unsent.size()) {
        QVXLog(All, dbManager,
               "DBManager detected outdated session during purge, deleting session and "
               "rescheduling");
        enqueueCategory(QVXDBCategoryDeleteSessionData, session);
        reschedule = true;
      }
    }
    if (reschedule) {
      // The queue is first in, first out, so the deletes queued above run before this purge.
      // Sessions emptied by them are then skipped, which lets the repeated purge reach its end.
      enqueueCategory(QVXDBCategoryPurgeOldSessions, current);
    } else if (auto controller = agentController()) {
      controller->enqueueNotificationNormal(
          QVXInternalDirective::initWithDirective(QVXDirectivePurgeSessionData, current));
    }
  }
  // Done on each path, including the one with nothing to purge, so that the crash notification
  // doesn't wait for a purge that had no work.
  if (machine) {
    machine->setPurgeOldSessionsDidFinish(true);
    machine->postCrashEventsNotificationIfReady();
  }
}

// A measurement belongs to a session when visitor id, session id and sequence all match; a missing
// visitor id is compared as 0. Orphans are reported and returned, but nothing in the store is
// changed. The key set is built once, so the sessions aren't searched again for each measurement.
QVXMeasurementList QVXDBManager::getOrphanedMeasurementsInSessions(
    const QVXSessionList& sessions, const QVXMeasurementList& measurements) {
  std::set<std::tuple<uint64_t, uint32_t, int32_t>> known;
  for (const auto& session : sessions) {
    known.emplace(session->visitorId(), session->sessionId(), session->sessionSequence());
  }
  QVXMeasurementList orphans;
  auto monitoring = QVXGlobals::sharedInstance()->selfMonitoringManager();
  for (const auto& measurement : measurements) {
    if (known.count({measurement->visitorId().value_or(0), measurement->sessionId(),
                     measurement->sessionSequence()}) != 0) {
      continue;
    }
    const std::string text =
        platform::format("found orphaned measurement: %@", measurement->description());
    QVXLog(Info, dbManager, "%@", text);
    if (monitoring) monitoring->monitoringEventWithName("SelfMonitoringOrphanedMeasurement", text);
    orphans.push_back(measurement);
  }
  return orphans;
}

// A crash is worth keeping, so its session is created again instead of the crash being dropped.
// For two crashes and one tap of the same lost session, one insert is queued and only the tap is
// returned.
QVXMeasurementList QVXDBManager::fixOrphanedCrashesInOrphanedMeasurements(
    const QVXMeasurementList& orphans) {
  QVXMeasurementList others;
  std::vector<std::shared_ptr<QVXSessionInfo>> recreated;
  for (const auto& measurement : orphans) {
    if (measurement->eventType() != QVXEventTypeCrash) {
      others.push_back(measurement);
      continue;
    }
    const auto identity = db_queue::identityOf(*measurement);
    // The inserts are merely queued, so the store can't yet show which sessions were re-created;
    // this local list prevents a second insert for the same one.
    const bool done = std::any_of(recreated.begin(), recreated.end(), [&](const auto& session) {
      return db_queue::sameSession(*session, *identity);
    });
    if (done) continue;
    auto session = QVXSessionInfo::createWithVisitorId(identity->visitorId(), identity->sessionId(),
                                                       identity->sessionSequence());
    recreated.push_back(session);
    QVXLog(Info, dbManager, "recreating session %@ for orphaned measurement: %@",
           session->description(), measurement->description());
    enqueueCategory(QVXDBCategoryInsertSession, session);
  }
  return others;
}

// Works in rounds. If crashes were among the orphans, their sessions are queued for insertion and
// the check is repeated; only a round without orphaned crashes deletes orphans and old sessions.
void QVXDBManager::repairOrphans() {
  const auto layer = sqlAbstractionLayer();
  if (!layer) return;
  const auto sessions = layer->getAllSessions().value_or(QVXSessionList{});
  const auto measurements = layer->getAllMeasurements().value_or(QVXMeasurementList{});
  const auto orphans = getOrphanedMeasurementsInSessions(sessions, measurements);
  const auto remaining = fixOrphanedCrashesInOrphanedMeasurements(orphans);
  // The lists differ in size exactly when there were crashes among the orphans. With 3 orphans, 2
  // of them crashes, remaining holds 1.
  if (remaining.size() < orphans.size()) {
    QVXLog(Info, dbManager, "found and fixed %lu orphaned measurements -> rescheduling clean",
           static_cast<unsigned long>(orphans.size() - remaining.size()));
    if (auto current = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo()) {
      // Queued behind the session inserts, so the next check already finds those sessions. The job
      // needs a session object to pass the handler's check, hence the current one; without it no
      // further check is queued.
      enqueueCategory(QVXDBCategoryOrphanedMeasurementCheck, current);
    }
    // Leaves before any deletion, because the remaining orphans may belong to a session that is
    // about to be re-created and would then no longer be orphans.
    return;
  }
  if (!orphans.empty()) {
    QVXLog(Info, dbManager, "found %lu orphaned measurements -> deleting",
           static_cast<unsigned long>(orphans.size()));
    // No crash can be in this list, as the branch above has returned in that case.
    enqueueDeleteMeasurements(orphans);
  }
  const platform::Date cutOff =
      agentTime().addingTimeInterval(-ClassicRoadLimits::orphanAgeSeconds);
  for (const auto& session : sessions) {
    const auto started = session->startedTimestamp();
    // Keeps sessions that are active, have no start time or started at or after the cut-off.
    if (session->active() || !started || !(*started < cutOff)) continue;
    QVXLog(Info, dbManager, "found outdated empty session -> deleting: %@", session->description());
    if (layer->deleteSessionForSessionIdentification(*session) < 0) logSqlError();
  }
}

// Works directly on the calling thread instead of through the queue, and without a layer it does
// nothing. Results are not checked, so a failure for one session doesn't stop the others.
void QVXDBManager::cleanAllSessions() {
  const auto layer = sqlAbstractionLayer();
  if (!layer) return;
  for (const auto& session : layer->getAllSessions().value_or(QVXSessionList{})) {
    layer->deleteCrashReportForSessionIdentification(*session);
    layer->deleteMeasurementsForSessionIdentification(*session);
  }
}

}  // namespace qvx
