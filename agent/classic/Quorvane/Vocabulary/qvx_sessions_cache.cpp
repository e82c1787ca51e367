/*
 * Holds the current and previous session records and keeps a settings text in step with the
 * current one. setSessionInfo() moves a config-applied observer from the old record to the new,
 * recomputes the text and then calls the registered observers. Counting a root action leads
 * through sessionForId() to checkSessionNeedsToSwitch(), which posts a notification when a record
 * exceeds its limits and remembers the identity it reported. Separate locks guard the current
 * record, the previous record, the reported identities and the observer list.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"

#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "platform/foundation/system/notification_center.h"

namespace qvx {

QVXSessionsCache::QVXSessionsCache(std::shared_ptr<QVXPrivacyManager> privacyManager)
    : privacyManager_(std::move(privacyManager)) {}

QVXSessionsCache::~QVXSessionsCache() {
  // The observer on the record captures a raw this, and the record can outlive the cache through
  // other owners.
  if (sessionInfo_) sessionInfo_->removeConfigAppliedObserver(this);
}

int32_t QVXSessionsCache::dataCollectionLevel() const {
  return (privacyManager_ ? privacyManager_ : QVXPrivacyManager::sharedInstance())
      ->dataCollectionLevel();
}

std::shared_ptr<QVXSessionInfo> QVXSessionsCache::sessionInfo() const {
  std::lock_guard lock(lock_);
  return sessionInfo_;
}

// Setting the same record again does nothing, not even a call to the observers. lock_ is recursive
// because the helpers used here take it too. A null record leaves the settings text as it was.
void QVXSessionsCache::setSessionInfo(std::shared_ptr<QVXSessionInfo> session) {
  {
    std::lock_guard lock(lock_);
    if (session == sessionInfo_) return;
    // Must precede the assignment, as the helper detaches from whatever sessionInfo_ holds.
    if (sessionInfo_) removerObserversForSessionInfo();
    sessionInfo_ = std::move(session);
    if (sessionInfo_) {
      observeSessionInfoChanges();
      addObserversForSessionInfo();
    }
  }
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard lock(observersLock_);
    for (const auto& entry : sessionInfoObservers_) observers.push_back(entry.second);
  }
  // Runs on a copy with both locks released, so an observer may use the cache or change the
  // observer list without deadlock.
  for (const auto& observer : observers) observer();
}

std::shared_ptr<QVXSessionInfo> QVXSessionsCache::previousRunSessionInfo() const {
  std::lock_guard lock(previousLock_);
  return previousRunSessionInfo_;
}

void QVXSessionsCache::setPreviousRunSessionInfo(std::shared_ptr<QVXSessionInfo> session) {
  std::lock_guard lock(previousLock_);
  previousRunSessionInfo_ = std::move(session);
}

std::shared_ptr<QVXSessionInfo> QVXSessionsCache::sessionForId(uint32_t sessionId) const {
  if (auto current = sessionInfo(); current && current->sessionId() == sessionId) return current;
  if (auto previous = previousRunSessionInfo(); previous && previous->sessionId() == sessionId) {
    return previous;
  }
  QVXLog(Warning, agentSession, "requester session not found in cache, sessionId: %ul", sessionId);
  return nullptr;
}

void QVXSessionsCache::updateRootActionsCountForSessionWithId(uint32_t sessionId) {
  auto session = sessionForId(sessionId);
  if (!session) {
    QVXLog(Warning, agentSession,
           "updateRootActionsCountForSessionWithId, could not find session...");
    return;
  }
  session->incrementRootEventsCount();
  checkSessionNeedsToSwitch(std::move(session));
}

void QVXSessionsCache::checkSessionNeedsToSwitch(std::shared_ptr<QVXSessionInfo> session) {
  if (!session) session = sessionInfo();
  if (!session || !session->hasExceededSwitchLimits()) return;
  // Sessions are matched by identity rather than by pointer, so another record object for the same
  // session does not post again. Dropping the oldest entries bounds the list; a session pushed out
  // of it can be reported anew.
  const auto identity = QVXSessionIdentification::fromSessionIdentification(*session);
  bool post = false;
  {
    std::lock_guard lock(yieldedSessionsLock_);
    bool known = false;
    for (const auto& reported : yieldedSessions_) known = known || reported.isEqual(identity);
    if (!known) {
      yieldedSessions_.push_back(identity);
      post = true;
    }
    while (yieldedSessions_.size() > ClassicRoadLimits::maxYieldedSessionsCount)
      yieldedSessions_.pop_front();
  }
  // Posting waits until the lock is released, so handlers do not hold up checks on other threads.
  if (post) {
    platform::NotificationCenter::defaultCenter().postNotificationName(
        kQVXSessionNeedsToYieldNotification, session);
  }
}

std::vector<QVXSessionIdentification> QVXSessionsCache::yieldedSessions() const {
  std::lock_guard lock(yieldedSessionsLock_);
  return {yieldedSessions_.begin(), yieldedSessions_.end()};
}

// The digit after "ol_" is 2 before a configuration is applied, 1 for an inactive session and 0
// for an active one. An active session with multiplicity 1 at data collection level 2 gives
// "v_4_ol_0_mul_1_prv_4".
std::string QVXSessionsCache::computeQvOvkSettings() const {
  std::lock_guard lock(lock_);
  if (!sessionInfo_) return "v_4_ol_unknown";
  std::string overload;
  if (!sessionInfo_->configApplied()) {
    overload = "v_4_ol_2";
  } else if (!sessionInfo_->active()) {
    overload = " v_4_ol_1";
  } else if (sessionInfo_->opMultiplicity() >= 1) {
    overload = platform::format("v_4_ol_0_mul_%d", sessionInfo_->opMultiplicity());
  } else {
    overload = " v_4_ol_0";
  }
  return overload + platform::format("_prv_%d", dataCollectionLevel() + 2);
}

std::optional<std::string> QVXSessionsCache::currentQvOvkSettings() const {
  std::lock_guard lock(lock_);
  return currentQvOvkSettings_;
}

void QVXSessionsCache::setCurrentQvOvkSettings(std::optional<std::string> value) {
  std::lock_guard lock(lock_);
  currentQvOvkSettings_ = std::move(value);
}

void QVXSessionsCache::observeSessionInfoChanges() {
  std::lock_guard lock(lock_);
  std::string value = computeQvOvkSettings();
  // An unset value differs from any text, so the first computation is stored.
  if (currentQvOvkSettings_ != value) currentQvOvkSettings_ = std::move(value);
}

void QVXSessionsCache::addObserversForSessionInfo() {
  std::lock_guard lock(lock_);
  if (!sessionInfo_) return;
  // The weak reference keeps the record from owning itself through its own observer; the
  // comparison below ignores a late call from a record already replaced.
  std::weak_ptr<QVXSessionInfo> observed = sessionInfo_;
  sessionInfo_->addConfigAppliedObserver(this, [this, observed](bool) {
    const auto changed = observed.lock();
    if (changed && changed == sessionInfo()) observeSessionInfoChanges();
  });
}

void QVXSessionsCache::removerObserversForSessionInfo() {
  std::lock_guard lock(lock_);
  if (sessionInfo_) sessionInfo_->removeConfigAppliedObserver(this);
}

void QVXSessionsCache::addSessionInfoObserver(const void* owner, std::function<void()> observer) {
  std::lock_guard lock(observersLock_);
  sessionInfoObservers_.emplace_back(owner, std::move(observer));
}

void QVXSessionsCache::removeSessionInfoObserver(const void* owner) {
  std::lock_guard lock(observersLock_);
  // One owner may have registered several observers; they go together.
  std::erase_if(sessionInfoObservers_, [owner](const auto& entry) { return entry.first == owner; });
}

}  // namespace qvx
