#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"

namespace qvx {

class QVXPrivacyManager;

// Posted (with the session record as object) once per session that outlived its limits.
inline constexpr const char* kQVXSessionNeedsToYieldNotification =
    "QVXSessionNeedsToYieldNotification";

// The current and the previous session record, the switch check, and the value of the monitoring
// settings cookie ("qvOvkSettings") for the current session. One per process, owned by
// QVXGlobals.
class QVXSessionsCache {
 public:
  // How many reported sessions are remembered.

  // `privacyManager` null: the shared one.
  explicit QVXSessionsCache(std::shared_ptr<QVXPrivacyManager> privacyManager = nullptr);
  ~QVXSessionsCache();
  QVXSessionsCache(const QVXSessionsCache&) = delete;
  QVXSessionsCache& operator=(const QVXSessionsCache&) = delete;

  std::shared_ptr<QVXSessionInfo> sessionInfo() const;
  // Replaces the current record; recomputes the settings value for a new record and follows its
  // configApplied from then on.
  void setSessionInfo(std::shared_ptr<QVXSessionInfo> session);
  std::shared_ptr<QVXSessionInfo> previousRunSessionInfo() const;
  void setPreviousRunSessionInfo(std::shared_ptr<QVXSessionInfo> session);

  // The current or previous record with that session id; none (logged) otherwise.
  std::shared_ptr<QVXSessionInfo> sessionForId(uint32_t sessionId) const;
  void updateRootActionsCountForSessionWithId(uint32_t sessionId);
  // Posts the yield notification when the record (none: the current one) outlived its limits
  // and was not reported among the last seven.
  void checkSessionNeedsToSwitch(std::shared_ptr<QVXSessionInfo> session);

  std::string computeQvOvkSettings() const;
  std::optional<std::string> currentQvOvkSettings() const;
  void setCurrentQvOvkSettings(std::optional<std::string> value);
  void observeSessionInfoChanges();

  // Called after the current record was replaced (on the replacing thread).
  void addSessionInfoObserver(const void* owner, std::function<void()> observer);
  void removeSessionInfoObserver(const void* owner);

  // The identities reported so far, oldest first.
  std::vector<QVXSessionIdentification> yieldedSessions() const;

 private:
  void addObserversForSessionInfo();
  void removerObserversForSessionInfo();
  int32_t dataCollectionLevel() const;

  std::shared_ptr<QVXPrivacyManager> privacyManager_;
  // The cache's own lock: current record and settings value.
  mutable std::recursive_mutex lock_;
  std::shared_ptr<QVXSessionInfo> sessionInfo_;
  std::optional<std::string> currentQvOvkSettings_;
  mutable std::mutex previousLock_;
  std::shared_ptr<QVXSessionInfo> previousRunSessionInfo_;
  mutable std::recursive_mutex yieldedSessionsLock_;
  std::deque<QVXSessionIdentification> yieldedSessions_;
  std::mutex observersLock_;
  std::vector<std::pair<const void*, std::function<void()>>> sessionInfoObservers_;
};

}  // namespace qvx
