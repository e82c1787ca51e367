#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "platform/foundation/threads/timer.h"
#include "platform/foundation/values/date.h"

namespace qvx {

// Interval sending: a one-shot timer on the main run loop queues a GetMetrics directive for the
// current session every interval and arms the next one. Open root actions are registered so that
// the next send comes before one of them would time out (540 s), and so that a session or server
// switch can wait until none is open.
class QVXSendIntervalManagerImpl final : public QVXSendIntervalManager,
                                         public std::enable_shared_from_this<QVXSendIntervalManagerImpl> {
 public:
  void start() override;
  void stop() override;
  void flushData() override;
  double getSendInterval() const override { return sendInterval_.load(); }
  void setSendInterval(double seconds) override;

  void actionEntered(const std::shared_ptr<QVXAction>& action) override;
  void actionLeft(const std::shared_ptr<QVXAction>& action) override;
  void leaveAllOpenActions() override;
  bool hasActions() const override { return hasActions_.load(); }
  void addNoOpenActionBlock(std::function<void()> block) override;
  void setNoOpenActionsCallback(std::function<void()> callback) override;
  std::function<void()> getNoOpenActionsCallback() const;
  void checkRunningActionsCount();
  void triggerNoActionBlocks();

  bool running() const override { return running_.load(); }
  std::optional<platform::Date> lastSendTime() const;
  std::optional<platform::Date> nextSendTime() const;
  std::optional<platform::Date> alternativeNextSendTime() const;
  // The armed timer (none before the first arming).
  std::shared_ptr<platform::Timer> sendTimer() const;
  std::size_t openActionCount() const;

  // Steps of the timer (public for tests).
  void internal_updateSendTimes(const platform::Date& now);
  void internal_startTimer();
  void internal_updateTimer();
  void internal_invalidateTimer();
  void internal_sendData();

 private:
  static std::string keyFor(const QVXAction& action);
  void queueGetMetrics();

  mutable std::recursive_mutex timerLock_;
  mutable std::recursive_mutex openActionsLock_;
  mutable std::recursive_mutex callbackLock_;
  mutable std::recursive_mutex runningLock_;
  mutable std::mutex timesMutex_;

  std::atomic<double> sendInterval_{120.0};
  std::atomic<bool> running_{false};
  std::atomic<bool> hasActions_{false};
  std::shared_ptr<platform::Timer> sendTimer_;                       // timerLock_
  std::map<std::string, std::shared_ptr<QVXAction>> openActions_;    // openActionsLock_
  std::vector<std::function<void()>> noOpenActionsBlocks_;           // openActionsLock_
  std::function<void()> noOpenActionsCallback_;                      // callbackLock_
  std::optional<platform::Date> lastSendTime_;                       // timesMutex_
  std::optional<platform::Date> nextSendTime_;                       // timesMutex_
  std::optional<platform::Date> alternativeNextSendTime_;            // timesMutex_
  std::optional<QVXSessionIdentification> driftReportedFor_;         // timerLock_
};

}  // namespace qvx
