/*
 * Sits in front of the database manager and passes jobs on to it, keeping notes on the
 * measurements that go by. The notes are the last ended session and two sets of tags, for parents
 * already seen and parents still awaited. Inserts fill the sets; a request to purge old sessions
 * consults them and either goes through or is tried again later from the main queue. The notes are
 * guarded by lock_, while the start of a hold is an atomic that can be read without it.
 */
#include "agent/classic/Quorvane/Communication/qvx_db_manager_preprocessor.h"

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_db_manager.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_queue.h"

namespace qvx {

namespace {
double now() {
  return QVXCore::getTimeline()->agentTime().timeIntervalSince1970();
}
}  // namespace

std::shared_ptr<QVXDBManagerPreprocessor> QVXDBManagerPreprocessor::initWithDBManager(
    std::shared_ptr<QVXDBManager> manager) {
  // The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr is
  // required, because the purge retry depends on weak_from_this().
  return std::shared_ptr<QVXDBManagerPreprocessor>(
      new QVXDBManagerPreprocessor(std::move(manager)));
}

QVXDBManagerPreprocessor::QVXDBManagerPreprocessor(std::shared_ptr<QVXDBManager> manager)
    : dbManager_(std::move(manager)) {}

std::shared_ptr<QVXGlobals> QVXDBManagerPreprocessor::globals() const {
  return QVXGlobals::sharedInstance();
}

// The lock covers the bookkeeping and is released before the forward. A null measurement skips the
// bookkeeping and is still passed on.
bool QVXDBManagerPreprocessor::enqueueInsertMeasurement(
    std::shared_ptr<QVXMeasurement> measurement) {
  if (measurement) {
    std::lock_guard guard(lock_);
    const auto& cache = globals()->sessionCache();
    const auto session = cache->sessionForId(measurement->sessionId());
    const bool forceClosed = session && session->wasForceClosed();
    const QVXSessionIdentification identity(measurement->visitorId().value_or(0),
                                            measurement->sessionId(),
                                            measurement->sessionSequence());
    const auto current = cache->sessionInfo();
    // An arrival counts as late when its identity equals the last ended session and that session
    // is no longer the current one; sessions closed by force are exempt. The test runs before the
    // end is recorded below, so an end-session measurement is not reported against itself.
    if (!forceClosed && lastEndedSession_ && lastEndedSession_->isEqual(identity) &&
        !(current && current->isEqual(identity))) {
      const std::string text =
          platform::format("enqued measurement after: %f for the an ended session: %@",
                           now() - lastEndedSessionTime_, measurement->description());
      QVXLog(Warning, communication, "%@", text);
      if (auto monitoring = globals()->selfMonitoringManager()) {
        monitoring->monitoringEventWithName("SelfMonitoringEventAfterEndSession", text);
      }
    }
    if (measurement->eventType() == QVXEventTypeEndSession) {
      lastEndedSession_ = identity;
      lastEndedSessionTime_ = now();
    }
    const int64_t type = measurement->eventType();
    const int32_t currentTag = measurement->currentTag();
    const int32_t enclosingTag = measurement->enclosingTag();
    // A root action has a tag of its own and no enclosing one. Example: a child with enclosing tag
    // 7 arrives first and puts 7 among the awaited; the root action with tag 7 then moves it to
    // the passed set, and later children of 7 add nothing.
    if ((type == QVXEventTypeManualAction || type == QVXEventTypeAutoAction) && currentTag > 0 &&
        enclosingTag == 0) {
      cache->updateRootActionsCountForSessionWithId(measurement->sessionId());
      passedByParents_.insert(currentTag);
      awaitedParents_.erase(currentTag);
    }
    if (enclosingTag != 0 && passedByParents_.count(enclosingTag) == 0) {
      awaitedParents_.insert(enclosingTag);
    }
  }
  return dbManager_->enqueueInsertMeasurement(std::move(measurement));
}

bool QVXDBManagerPreprocessor::canPurgeOtherSessions(const std::any&) {
  const double start = purgeStart_.load();
  // Past the limit the answer is yes even with parents outstanding, so a parent that never arrives
  // cannot block the purge for good. A negative start means no hold is running and skips this
  // test.
  if (start >= 0 && now() - start > ClassicRoadLimits::purgeHoldSeconds) {
    QVXLog(Info, agentSession, "canPurgeOtherSessions waited too much, moving on");
    return true;
  }
  std::lock_guard guard(lock_);
  return awaitedParents_.empty();
}

bool QVXDBManagerPreprocessor::enqueueCategory(int32_t category, std::any object) {
  if (category != QVXDBCategoryPurgeOldSessions) {
    return dbManager_->enqueueCategory(category, std::move(object));
  }
  if (canPurgeOtherSessions(object)) {
    // Ending the hold and emptying both sets gives the next purge a fresh waiting period and makes
    // it depend on measurements enqueued from here on.
    purgeStart_.store(-1.0);
    {
      std::lock_guard guard(lock_);
      passedByParents_.clear();
      awaitedParents_.clear();
    }
    return dbManager_->enqueueCategory(category, std::move(object));
  }
  double expected = -1.0;
  // The exchange takes effect when no hold is running, so retries keep the first start time. With
  // a start of 100, a retry at 101 leaves 100 in place; storing the time anew would keep the limit
  // from ever being reached.
  purgeStart_.compare_exchange_strong(expected, now());
  // The weak pointer lets this object go away while a retry is pending; the retry then does
  // nothing.
  std::weak_ptr<QVXDBManagerPreprocessor> weak = weak_from_this();
  platform::DispatchQueue::main()->asyncAfter(ClassicRoadLimits::purgeRetryDelaySeconds,
                                              [weak, category, object] {
                                                if (auto self = weak.lock())
                                                  self->enqueueCategory(category, object);
                                              });
  // True here means the purge is being held, not that the manager has queued it. The result of the
  // retry does not reach the caller.
  return true;
}

bool QVXDBManagerPreprocessor::enqueueSession(std::shared_ptr<QVXSessionInfo> session,
                                              const std::string& formattedCrash) {
  return dbManager_->enqueueSession(std::move(session), formattedCrash);
}
bool QVXDBManagerPreprocessor::enqueueDeleteMeasurements(
    std::vector<std::shared_ptr<QVXMeasurement>> list) {
  return dbManager_->enqueueDeleteMeasurements(std::move(list));
}
bool QVXDBManagerPreprocessor::startDBMgrThread() {
  return dbManager_->startDBMgrThread();
}
void QVXDBManagerPreprocessor::stopDBMgrThread() {
  dbManager_->stopDBMgrThread();
}
void QVXDBManagerPreprocessor::waitUntilDBMgrThreadStopped() {
  dbManager_->waitUntilDBMgrThreadStopped();
}
void QVXDBManagerPreprocessor::waitUntilQueueEmpty() {
  dbManager_->waitUntilQueueEmpty();
}
int32_t QVXDBManagerPreprocessor::status() const {
  return dbManager_->status();
}
std::size_t QVXDBManagerPreprocessor::actualQueueLength() const {
  return dbManager_->actualQueueLength();
}

std::set<int32_t> QVXDBManagerPreprocessor::passedByParents() const {
  // The set is copied under the lock, so the caller can walk it while inserts go on.
  std::lock_guard guard(lock_);
  return passedByParents_;
}
std::set<int32_t> QVXDBManagerPreprocessor::awaitedParents() const {
  std::lock_guard guard(lock_);
  return awaitedParents_;
}

}  // namespace qvx
