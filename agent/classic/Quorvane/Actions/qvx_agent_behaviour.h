#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvx {

class QVXGlobals;
class QVXPrivacyManager;
class QVXSessionInfo;
class QVXSessionsCache;

// A temporary restriction of one privacy level.
class QVXBehaviourModifierProtocol {
 public:
  virtual ~QVXBehaviourModifierProtocol() = default;
  // The restriction applies now.
  virtual bool isEffective() const = 0;
  // The restriction is over and may be removed.
  virtual bool isExpired() const = 0;
  // Set membership: equal modifiers are one member.
  virtual bool isEqual(const QVXBehaviourModifierProtocol& other) const = 0;
  virtual uint32_t hash() const = 0;
  virtual std::string description() const = 0;
};

// A restriction that lasts as long as the session that was current when it was made: in effect
// while that session is not active, over once another session is current. Holds the session
// record and the cache weakly.
class QVXBehaviourModifierSessionInfo final : public QVXBehaviourModifierProtocol {
 public:
  explicit QVXBehaviourModifierSessionInfo(const std::shared_ptr<QVXSessionsCache>& cache);

  bool isEffective() const override;
  bool isExpired() const override;
  // Same visitor id and session id.
  bool isEqual(const QVXBehaviourModifierProtocol& other) const override;
  // CRC-32 over the visitor id and the session id widened to 64 bits, little-endian.
  uint32_t hash() const override;
  std::string description() const override;

  std::shared_ptr<QVXSessionInfo> sessionInfo() const { return sessionInfo_.lock(); }

 private:
  std::weak_ptr<QVXSessionInfo> sessionInfo_;
  std::weak_ptr<QVXSessionsCache> sessionCache_;
};

// Whether a kind of data may be captured or sent now: the agent's run and capture flags, the
// user's privacy level and the session-bound modifiers of levels 1 (performance) and 2 (user
// behaviour).
class QVXAgentBehaviour {
 public:
  // `privacyManager` and `globals` are held weakly; empty ones are filled with the shared
  // objects when read.
  QVXAgentBehaviour(std::shared_ptr<QVXPrivacyManager> privacyManager = nullptr,
                    std::shared_ptr<QVXGlobals> globals = nullptr);
  static std::shared_ptr<QVXAgentBehaviour> sharedInstance();
  // The next sharedInstance() makes a fresh object.
  static void resetDispatchTokens();

  bool shouldSetOVKCookies() { return allowsPerformanceDataCollection(); }
  bool shouldTagWebRequests() { return allowsPerformanceDataCollection(); }
  bool shouldCaptureGPS() { return allowsUserBehaviorDataCollection(); }
  bool shouldTagUsers() { return allowsUserBehaviorDataCollection(); }
  bool shouldReportValues() { return allowsUserBehaviorDataCollection(); }
  bool shouldReportErrors() { return allowsPerformanceDataCollection(); }
  bool shouldAllowActions() { return allowsPerformanceDataCollection(); }
  bool shouldAllowAutoActions() { return allowsPerformanceDataCollection(); }
  bool shouldAllowSelfMonitoringActions() {
    return executionAllowed() && allowsPerformanceDataCollection();
  }
  bool shouldSendNewUser() { return allowsUserBehaviorDataCollection(); }
  bool shouldSendUserEvents() { return allowsPerformanceDataCollection(); }
  // The agent runs and captures.
  bool executionAllowed();

  // 2 while the agent runs, else 1.
  int32_t status();
  bool allowsPerformanceDataCollection();
  bool allowsUserBehaviorDataCollection();
  // A modifier of the level is in effect now; expired ones met on the way are removed.
  bool modifiersResultForLevel(int32_t level);
  // Levels other than 0, 1 and 2 drop the modifier; an equal member is kept instead.
  void addModifier(std::shared_ptr<QVXBehaviourModifierProtocol> modifier, int32_t level);
  std::size_t modifierCountForLevel(int32_t level);

  std::shared_ptr<QVXPrivacyManager> privacyManager();
  std::shared_ptr<QVXGlobals> globals();

 private:
  // The weak reference's object, or the shared one (then kept weakly).
  template <class T>
  std::shared_ptr<T> filled(std::weak_ptr<T>& weak, std::shared_ptr<T> (*shared)());

  // Publishes the member count of a level after its set changed (under lock_).
  void countModifiers(int32_t level);

  std::recursive_mutex lock_;
  std::weak_ptr<QVXPrivacyManager> privacyManager_;
  std::weak_ptr<QVXGlobals> globals_;
  std::map<int32_t, std::vector<std::shared_ptr<QVXBehaviourModifierProtocol>>> modifiers_;
  // The member counts of levels 0, 1 and 2, so that a level without modifiers is answered without
  // the lock.
  std::array<std::atomic<std::size_t>, 3> modifierCounts_{};
};

}  // namespace qvx
