#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/Startup/qvx_communications_manager_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "platform/foundation/system/notification.h"

namespace platform {
class Operation;
class OperationQueue;
class Timer;
}  // namespace platform

namespace qvx {

class QVXUserPrivacyOptions;

// The progress of one shutdown: which of the two classic threads has ended. isDead() answers YES
// once both have, and counts its YES answers, so the controller finishes the shutdown once.
class QVXShutdownState {
 public:
  void setCommShutdownCompleted() { commShutdownCompleted_.store(true); }
  void setDbShutdownCompleted() { dbShutdownCompleted_.store(true); }
  bool commShutdownCompleted() const { return commShutdownCompleted_.load(); }
  bool dbShutdownCompleted() const { return dbShutdownCompleted_.load(); }
  // YES when both threads have ended; every YES answer counts one up.
  bool isDead();
  int32_t deadCount() const { return deadCount_.load(); }

 private:
  std::atomic<bool> commShutdownCompleted_{false};
  std::atomic<bool> dbShutdownCompleted_{false};
  std::atomic<int32_t> deadCount_{0};
};

// The agent controller: it runs the classic core once the agent has booted. It owns the classic
// communication manager and the two directive queues its thread works from, switches capture on
// and off (with the settings-refresh timer while capture is off), reacts to the application's
// lifecycle, runs the shutdown of the communication and database threads (the database thread
// stops after the communication thread has ended, so that answers still on their way reach the
// store), applies privacy options, and creates and splits sessions
// (qvx_agent_controller_sessions.cpp).
//
// Locks: the queue monitor (both directive queues), the communication-manager monitor and the
// session monitor; none is taken while another is held, and none is held while the controller
// calls the communication manager: its thread calls the controller under the manager's own locks.
// Making and starting the manager is one at a time under a lock of its own, which nothing takes
// under the manager's locks.
class QVXAgentControllerImpl final : public QVXAgentController,
                                     public std::enable_shared_from_this<QVXAgentControllerImpl> {
 public:
  using CommunicationsManagerFactory =
      std::function<std::shared_ptr<QVXCommunicationsManagerProtocol>(
          std::shared_ptr<QVXAgentController> controller)>;
  using LaunchBlock = std::function<void(const platform::Notification&)>;

  // The controller of the shared state (made and stored there when there is none), initialised
  // again with the arguments, with a new first session.
  static std::shared_ptr<QVXAgentControllerImpl> getSingletonAndCreateNewSession(
      const QVXApplicationSettings& application, const std::string& beaconEndpoint,
      bool allowAnyCert, const std::string& agentApiVersion);
  // How the communication manager is made (tests install fakes; none: the classic transport's).
  // The controller starts its thread once it holds the manager.
  static void setCommunicationsManagerFactory(CommunicationsManagerFactory factory);

  QVXAgentControllerImpl();
  ~QVXAgentControllerImpl() override;
  QVXAgentControllerImpl(const QVXAgentControllerImpl&) = delete;
  QVXAgentControllerImpl& operator=(const QVXAgentControllerImpl&) = delete;

  void initWithApplication(const QVXApplicationSettings& application,
                           const std::string& beaconEndpoint, bool allowAnyCert,
                           const std::string& agentApiVersion);

  // ---- the face the threads and the shared state see ----
  QVXApplicationSettings application() const override;
  std::string agentApiVersion() const override;
  void refreshSampleRate() override;
  void enqueueNotificationNormal(std::shared_ptr<QVXInternalDirective> directive) override;
  void enqueueNotificationPriority(std::shared_ptr<QVXInternalDirective> directive) override;
  std::shared_ptr<QVXInternalDirective> dequeueNotificationNormal() override;
  std::shared_ptr<QVXInternalDirective> dequeueNotificationPriority() override;
  void purgeNotifications() override;
  bool setCapturing(bool capture, bool startNewSession, bool flushEvents) override;
  void setCapturing(bool capture) override { setCapturing(capture, false, false); }
  void abortCommManager() override;
  void beginShutdown() override;
  void completeShutdown() override;
  void commManagerShutdownCompleted() override;
  void dbManagerShutdownCompleted() override;
  void suspendCommunicationsForSession() override;
  std::string rumConfigBeaconEndpoint() const override;
  int32_t rumCommMaxRetries() const override { return rumCommMaxRetries_.load(); }
  uint32_t rumCommMaxReconnects() const override { return rumCommMaxReconnects_.load(); }
  double rumCommRetryDelay() const override { return rumCommRetryDelay_.load(); }
  int32_t rumBeaconMaxRetries() const override { return rumBeaconMaxRetries_.load(); }
  // The stored time-out when it is above 1.0 s, else 60.0 s.
  double rumCommTimeout() const override;
  void setRumCommTimeout(double seconds) { rumCommTimeout_.store(seconds); }
  bool allowAnyCert() const override { return allowAnyCert_.load(); }

  // ---- capture, flushing and the lifecycle ----
  void updateSettingsRefreshTimer();
  void invalidateSettingsRefreshTimer();
  bool hasSettingsRefreshTimer() const;
  // NO without a communication manager.
  bool flushDataForced();
  // Always YES.
  bool flushBackgroundTaskAndCloseDb(bool closeDb) override;
  void mainApplicationWillResignActive(const platform::Notification& notification);
  void mainApplicationWillTerminate(const platform::Notification& notification);
  void mainApplicationDidBecomeActive(const platform::Notification& notification);
  void mainApplicationDidFinishLaunching(const platform::Notification& notification);
  void setMainApplicationDidFinishLaunchingBlock(LaunchBlock block);

  // ---- shutdown ----
  void assessShutdownStatus();
  // The shutdown under way, none when there is none.
  std::shared_ptr<QVXShutdownState> shutdownState() const;

  // ---- privacy ----
  void setUserPrivacyOptions(const std::shared_ptr<QVXUserPrivacyOptions>& options,
                             std::function<void(bool)> completion);

  // ---- sessions (qvx_agent_controller_sessions.cpp) ----
  // 2 when capturing afterwards, else 1.
  int32_t createNewSession(const QVXEndVisitData* data);
  void agentController_endVisitWithEndData(const QVXEndVisitData& data);
  void switchSession();
  void splitSessionNotification(const platform::Notification& notification);
  void addSessionSplitOperationWithInfo(const std::shared_ptr<QVXSessionInfo>& record);
  void schedulePurgeForOldSession();
  void createAppLoadingEventForNoDataCollectingSessions();

  std::shared_ptr<QVXCommunicationsManagerProtocol> getCommunicationsManager() const;
  // The current session record of the sessions cache.
  static std::shared_ptr<QVXSessionInfo> currentSession();
  uint64_t getVisitorId() const override;
  uint32_t getSessionId() const override;
  // Directives waiting in both queues.
  std::size_t queuedDirectiveCount() const;
  std::shared_ptr<platform::OperationQueue> sessionSwitchQueue() const { return sessionSwitchQueue_; }

  bool appCrashedLastTime() const { return appCrashedLastTime_.load(); }
  void setAppCrashedLastTime(bool value) { appCrashedLastTime_.store(value); }
  bool sessionSwitchInProgress() const override { return sessionSwitchInProgress_.load(); }
  void setSessionSwitchInProgress(bool value) { sessionSwitchInProgress_.store(value); }
  bool communicationsManagerSuspended() const { return communicationsManagerSuspended_.load(); }
  bool isActive() const { return active_.load(); }

 private:
  static CommunicationsManagerFactory communicationsManagerFactory();
  void registerLifecycleObservers();
  void removeLifecycleObservers();
  void applyPrivacyOptions(const QVXUserPrivacyOptions& options);
  void notifyReplayAgent(int32_t type);
  void giveHybridCookies();
  void runSplit(const std::shared_ptr<QVXSessionInfo>& record, int64_t pollCount,
                const std::weak_ptr<platform::Operation>& operation);

  mutable std::mutex fieldsLock_;  // the text fields, the timer, the shutdown state, the blocks
  QVXApplicationSettings application_;
  std::string agentApiVersion_;
  std::string beaconEndpoint_;
  std::shared_ptr<platform::Timer> settingsRefreshTimer_;
  std::shared_ptr<QVXShutdownState> shutdownState_;
  LaunchBlock mainApplicationDidFinishLaunchingBlock_;
  bool willTerminateObserved_ = false;
  bool didBecomeActiveObserved_ = false;
  bool willResignActiveObserved_ = false;
  bool didFinishLaunchingObserved_ = false;

  std::atomic<bool> dataCollectionLevelChanging_{false};
  std::atomic<bool> communicationsManagerSuspended_{false};
  std::atomic<bool> active_{true};
  std::atomic<bool> appCrashedLastTime_{false};
  std::atomic<bool> sessionSwitchInProgress_{false};
  std::atomic<bool> allowAnyCert_{false};
  std::atomic<double> rumCommTimeout_{-1};
  std::atomic<int32_t> rumCommMaxRetries_{3};
  std::atomic<uint32_t> rumCommMaxReconnects_{7};
  std::atomic<double> rumCommRetryDelay_{60};
  std::atomic<int32_t> rumBeaconMaxRetries_{3};

  mutable std::recursive_mutex rumNotificationQueueLock_;
  std::optional<std::deque<std::shared_ptr<QVXInternalDirective>>> priorityQueue_;
  std::optional<std::deque<std::shared_ptr<QVXInternalDirective>>> normalQueue_;

  std::mutex commMgrMakeLock_;                // making or starting the communication manager
  mutable std::recursive_mutex commMgrLock_;  // the pointer only
  std::shared_ptr<QVXCommunicationsManagerProtocol> communicationsManager_;

  std::recursive_mutex switchSessionLock_;
  std::shared_ptr<platform::OperationQueue> sessionSwitchQueue_;
};

// The QVXSessionSwitchTimeout of the latest boot in seconds (0: the default 3 s).
extern std::atomic<int32_t> debug_session_switch_timeout;

// Posted on the main queue once per shutdown, when both classic threads have ended.
inline constexpr const char* kQVXAgentShutdownCompletedNotification =
    "QVXAgentShutdownCompletedNotification";

}  // namespace qvx
