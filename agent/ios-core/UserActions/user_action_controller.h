#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/configuration_changes_listener.h"
#include "agent/ios-core/Contracts/visibility_change_listener_protocol.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "agent/ios-core/UserActions/app_start_user_action_handling.h"
#include "agent/ios-core/UserActions/manual_user_action_handling.h"
#include "agent/ios-core/UserActions/user_action.h"
#include "agent/ios-core/UserActions/user_action_enrichable.h"
#include "agent/ios-core/UserActions/user_action_error_summarizing.h"
#include "agent/ios-core/UserActions/user_action_gate.h"
#include "agent/ios-core/UserActions/user_action_registry.h"
#include "agent/ios-core/UserActions/user_action_timer.h"

namespace qvx {

class UserSessionManaging;

// The pending and the active user action.
struct UserActionStateMachine {
  std::optional<UserAction> pendingUserAction;
  std::optional<UserAction> activeUserAction;
};

// Counts the errors of an event into a summary.
struct UserActionErrorAggregator {
  static ErrorSummary aggregate(ErrorSummary summary, const platform::ValueDict& attributes);
};

// The one owner of the core module's user actions. A tap (a held user-interaction event) opens a
// pending action; a web request start or a navigation within the decision delay makes it active;
// it ends by idleness, its maximum duration, an interruption, the background or the programming
// interface, and its event then goes to the released-event sink (the communication manager).
// Completed actions stay in the registry for the late attribution of their requests.
//
// Every operation that reads or changes state runs synchronously on the controller's serial
// queue and must not be called from it. Timers fire on the main thread and enter the queue.
class UserActionController final : public UserActionErrorSummarizing,
                                   public PreScheduleHandling,
                                   public VisibilityChangeListenerProtocol,
                                   public SignificantEventListener,
                                   public ConfigurationChangesListener,
                                   public UserActionTimerDelegate,
                                   public ManualUserActionHandling,
                                   public AppStartUserActionHandling,
                                   public UserActionEnrichable {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.useraction.queue";

  UserActionController(std::shared_ptr<ConfigurationManageable> configManager,
                       std::shared_ptr<LoggerProtocol> logger, UIACacheManager uiaCache,
                       std::shared_ptr<UserActionTimerManaging> timerManager,
                       std::shared_ptr<TimelineProtocol> timeline, Dispatching dispatching,
                       UserActionRegistry registry, UserActionGate gate,
                       std::shared_ptr<UserSessionManaging> userSessionManager);

  // PreScheduleHandling: the tap path.
  bool shouldDelay(const BeaconEventBuildable& event) override;
  void delay(std::shared_ptr<BeaconEventBuildable> event) override;

  // Where the held events go when they are released (the communication manager), held weakly.
  std::shared_ptr<ReleasedEventSink> releasedEventSink() const;
  void setReleasedEventSink(std::weak_ptr<ReleasedEventSink> sink);

  void didTrigger(SignificantEvent event) override;
  void configurationDidChange(const BeaconResponseV4& configuration) override;
  void onToBackground() override;
  void onToForeground() override {}
  void timerDidExpire(UserActionTimerKind kind, std::uint64_t generation) override;

  // ManualUserActionHandling
  std::string createManualUserAction(const std::string& name, bool completeAutomatically,
                                     platform::Date startTime) override;
  void createManualUserAction(const std::string& id, const std::string& name,
                              bool completeAutomatically,
                              const std::optional<platform::ValueDict>& properties) override;
  void completeManualUserAction(const std::string& id) override;
  void setCompleteAutomatically(const std::string& id, bool enabled) override;
  bool getCompleteAutomatically(const std::string& id) override;
  void addEventProperty(const std::string& id, const std::string& key,
                        const platform::Value& value) override;
  void setAutomaticUserActionDetection(bool enabled) override;

  // AppStartUserActionHandling
  void appStartDetected(double at) override;

  // UserActionEnrichable
  std::optional<std::string> userActionId() override;
  std::optional<std::string> userActionId(std::int64_t time) override;
  std::optional<std::string> userActionIdForAppStart(std::int64_t startTime) override;
  void webRequestEnriched(const std::string& userActionId, std::int64_t endTime) override;
  void manualWebRequestEnriched(const std::string& userActionId, std::int64_t endTime) override;
  void appStartEventEnriched(const std::string& userActionId, std::int64_t endTime,
                             std::optional<StartType> appStartType) override;
  void navigationEnriched(std::int64_t endTime) override;
  void userActionEventEnriched(const std::string& instanceId) override;

  // UserActionErrorSummarizing
  void includeEvent(const platform::ValueDict& attributes) override;

  // A copy of the state, the registry's lists and the automatic-detection switch (tests, tools).
  struct Snapshot {
    UserActionStateMachine stateMachine;
    std::vector<UserAction> retired;
    std::vector<UserAction> graveyard;
    std::optional<std::int64_t> lastSignificantEventTime;
    bool isAutomaticDetectionEnabled = true;
  };
  Snapshot snapshot() const;
  const Dispatching& dispatching() const { return dispatching_; }

 private:
  // All on the queue.
  void handleDelay(std::shared_ptr<BeaconEventBuildable> event);
  void handleSignificantEvent(SignificantEvent event);
  void releaseUIAIfNeeded();
  void promotePendingUserAction();
  void interruptActiveAndPromote(UserAction::CompleteReason reason);
  void applySignificantEvent(SignificantEvent event);
  void startIdleTimerIfNeeded();
  void completeUserAction(UserAction::CompleteReason reason);
  void discardPending();
  void activate(UserAction action);
  void noteSignificantEnd(std::int64_t endTime);
  // The current configuration's activity end delay (100 without one).
  std::int64_t currentActivityEndDelay() const;
  std::int64_t now() const;
  bool isActive(const std::string& id) const {
    return state_.activeUserAction && state_.activeUserAction->instanceId == id;
  }

  std::shared_ptr<ConfigurationManageable> configManager_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<UserActionTimerManaging> timerManager_;
  std::shared_ptr<TimelineProtocol> timeline_;
  Dispatching dispatching_;
  UserActionGate gate_;
  std::shared_ptr<UserSessionManaging> userSessionManager_;

  // Guarded by the queue.
  UserActionStateMachine state_;
  UIACacheManager uiaCache_;
  UserActionRegistry registry_;
  std::optional<std::int64_t> lastSignificantEventTime_;
  bool isAutomaticDetectionEnabled_ = true;

  mutable std::mutex sinkLock_;
  std::weak_ptr<ReleasedEventSink> sink_;
};

}  // namespace qvx
