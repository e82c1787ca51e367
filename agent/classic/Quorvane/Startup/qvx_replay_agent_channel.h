#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Communication/qvx_crash_events_state_machine.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class QVXMeasurement;
class QVXSessionInfo;

// The two class methods that the replay framework's entry class (found by name through the object
// runtime) implements, in exactly these call forms (receiver: the class object):
//   start (QVXReplayAgentClassMethod):
//     void (Class*, QVXReplayStartSuccessBlock, QVXReplayStartErrorBlock)
//   notification (QVXReplayAgentNotificationClassMethod):
//     platform::ValueDict (Class*, std::string name, platform::ValueDict data)
// The replay framework may call either block later, from any thread. An implementation of any
// other form is never called.
using QVXReplayStartSuccessBlock = std::function<void()>;
using QVXReplayStartErrorBlock = std::function<void(const platform::NSError&)>;

// Replay agent states.
enum QVXReplayAgentState : int32_t {
  QVXReplayAgentStateNotLaunched = 0,
  QVXReplayAgentStateLaunching = 1,
  QVXReplayAgentStateStarted = 2,
  QVXReplayAgentStateFailed = 3,
  QVXReplayAgentStateNotPresent = 4,
};

// Starts the replay framework by class name and tells it of sessions, configuration changes and
// crashes. Notifications wait in a queue (at most 100; the oldest is dropped beyond) until the
// framework has answered its start call, and are then delivered one by one on the main thread;
// each answer may carry the session's new replay state under "sr".
class QVXReplayAgentChannel : public std::enable_shared_from_this<QVXReplayAgentChannel> {
 public:
  static std::shared_ptr<QVXReplayAgentChannel> sharedInstance();

  // A class of the configured name exists now.
  bool isReplayAgentPresent() const;
  int32_t replayAgentState() const { return state_.load(); }
  void setReplayAgentState(int32_t state) { state_.store(state); }

  void launchAgent();
  // Queues the session notification of the type (0 new session, 1 configuration changed, 2 server
  // id changed, 3 session status); nothing without a session.
  void notifyReplayAgentOfChanges(const std::shared_ptr<QVXSessionInfo>& session,
                                  const std::optional<platform::ValueDict>& payload, int32_t type);
  void notifyReplayAgentOfRageTap(const std::optional<platform::ValueArray>& uiTouchTimestamps);
  void postCrashEventsNotificationWithCrashes(
      const std::vector<std::shared_ptr<QVXMeasurement>>& crashes);
  void queueAndSendReplayNotification(const std::string& name, const platform::ValueDict& data);
  void flushNotifications();
  // The framework's answer; empty on any failure.
  platform::ValueDict sendNotification(const std::string& name, const platform::ValueDict& data);
  void handleResponse(const std::string& name, const std::optional<platform::ValueDict>& data);

  std::size_t queuedNotificationCount() const;

  QVXReplayAgentChannel() = default;
  QVXReplayAgentChannel(const QVXReplayAgentChannel&) = delete;
  QVXReplayAgentChannel& operator=(const QVXReplayAgentChannel&) = delete;

 private:
  struct Entry {
    std::string name;
    platform::ValueDict data;
  };

  std::atomic<int32_t> state_{QVXReplayAgentStateNotLaunched};
  mutable std::recursive_mutex queueLock_;
  std::deque<Entry> queue_;
};

// Collects the crash measurements of earlier sessions and hands them to the replay channel once,
// when both the purge of old sessions and the launch request have finished.
class QVXReplayAgentCrashEventsStateMachine final : public QVXCrashEventsStateMachineProtocol {
 public:
  static std::shared_ptr<QVXReplayAgentCrashEventsStateMachine> sharedStateMachine();
  // Allows one more post in this process.
  static void resetPostNotifOnceToken();

  void reset();
  // Keeps the crash unless one with the same session id and start time is kept.
  void addCrash(std::shared_ptr<QVXMeasurement> crash) override;
  bool didPurgeOldSessionsFinish() const { return purgeOldSessionsDidFinish_.load(); }
  void setPurgeOldSessionsDidFinish(bool finished) override;
  bool didReplayAgentLaunchRequestFinish() const { return launchRequestDidFinish_.load(); }
  void setReplayAgentLaunchRequestDidFinish(bool finished);
  bool isReady() const {
    return didPurgeOldSessionsFinish() && didReplayAgentLaunchRequestFinish();
  }
  void postCrashEventsNotificationIfReady() override;
  std::vector<std::shared_ptr<QVXMeasurement>> crashes() const;

 private:
  std::atomic<bool> purgeOldSessionsDidFinish_{false};
  std::atomic<bool> launchRequestDidFinish_{false};
  mutable std::mutex crashesLock_;
  std::vector<std::shared_ptr<QVXMeasurement>> crashes_;
};

}  // namespace qvx
