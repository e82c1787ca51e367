#pragma once

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/ui_application.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {

// The classic communication manager as the controller sees it: the thread's status, the orders it
// got, and, when told, the end of its thread.
class FakeCommunications final : public QVXCommunicationsManagerProtocol {
 public:
  explicit FakeCommunications(std::weak_ptr<QVXAgentController> controller)
      : controller_(std::move(controller)) {}
  int64_t status() const override { return status_.load(); }
  bool startCommThread() override {
    if (status_.load() == 4) return false;
    status_.store(4);
    ++starts;
    return true;
  }
  // As the transport does: a thread that has ended completes the shutdown at once; otherwise
  // the database thread sends what is pending and then completes it.
  void beginShutdown() override {
    ++shutdowns;
    auto controller = controller_.lock();
    if (!controller) return;
    controller->completeShutdown();
    if (status_.load() == 2) controller->commManagerShutdownCompleted();
  }
  void communicationsAborted() override {}
  void flushDataForced() override { ++forcedFlushes; }
  // Marks a send in progress, as the transport does.
  void flushReadyToSendQueue() override {
    ++readyFlushes;
    inProgress = true;
  }
  bool getIsCommunicationsInProgress() const override { return inProgress.load(); }
  bool isFlushRequestInProcess() const override { return false; }
  void refreshSampleRate() override { ++refreshes; }
  void refreshSampleRateWithStartNewSession(bool, bool) override { ++refreshes; }

  // The thread took StopCommThread and ended.
  void endThread() {
    status_.store(2);
    if (auto controller = controller_.lock()) controller->commManagerShutdownCompleted();
  }

  std::atomic<int> starts{0};
  std::atomic<int> shutdowns{0};
  std::atomic<int> forcedFlushes{0};
  std::atomic<int> readyFlushes{0};
  std::atomic<int> refreshes{0};
  std::atomic<bool> inProgress{false};

 private:
  std::weak_ptr<QVXAgentController> controller_;
  std::atomic<int64_t> status_{0};
};

// The database thread's queue: records jobs; its thread "runs" until the stop job is taken.
class ControllerDatabase final : public QVXDataPersistanceProtocol {
 public:
  bool enqueueCategory(int32_t category, std::any object) override {
    std::lock_guard lock(mutex);
    jobs.push_back(category);
    if (category == QVXDBCategoryInsertSession) {
      sessions.push_back(std::any_cast<std::shared_ptr<QVXSessionInfo>>(object));
      sessionTimes.push_back(platform::machTimeNow());
    }
    return true;
  }
  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement>) override { return true; }
  bool startDBMgrThread() override {
    running = true;
    return true;
  }
  void stopDBMgrThread() override { running = false; }
  int32_t status() const override { return running.load() ? 1 : 0; }
  std::size_t actualQueueLength() const override {
    const int left = pendingPolls.load();
    if (left > 0) pendingPolls.fetch_sub(1);
    return left > 0 ? 1 : 0;
  }
  int count(int32_t category) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(jobs.begin(), jobs.end(), category));
  }

  std::mutex mutex;
  std::vector<int32_t> jobs;
  std::vector<std::shared_ptr<QVXSessionInfo>> sessions;
  std::vector<uint64_t> sessionTimes;
  std::atomic<bool> running{true};
  // How many drain polls still find a job queued (-1: it never empties).
  mutable std::atomic<int> pendingPolls{0};
};

// The send-interval manager: keeps the no-open-actions callback the split hands it.
class SplitSendInterval final : public QVXSendIntervalManager {
 public:
  void actionEntered(const std::shared_ptr<QVXAction>&) override {}
  void actionLeft(const std::shared_ptr<QVXAction>&) override {}
  void start() override { running_ = true; }
  void stop() override { running_ = false; }
  bool running() const override { return running_.load(); }
  bool hasActions() const override { return false; }
  void setNoOpenActionsCallback(std::function<void()> callback) override {
    std::function<void()> previous;
    {
      std::lock_guard lock(mutex);
      previous = std::move(callback_);
      callback_ = callback;
      ++callbackChanges;
    }
    // The manager's own check may call the old callback at the very moment it is removed.
    if (!callback && previous && callOnRemoval) previous();
  }
  std::function<void()> callback() {
    std::lock_guard lock(mutex);
    return callback_;
  }

  std::mutex mutex;
  std::function<void()> callback_;
  int callbackChanges = 0;
  std::atomic<bool> running_{false};
  bool callOnRemoval = false;
};

// A controller over fakes: communication manager, database queue and send interval; the real
// SQLite layer in the app's sandbox; the manual clock.
class ControllerTest : public MeasurementTest {
 protected:
  void SetUp() override {
    MeasurementTest::SetUp();
    platform::UIApplication::resetSharedApplicationForTesting();
    globals_->sessionCache()->setSessionInfo(nullptr);
    globals_->setDbManager(db_);
    ServiceSlot<QVXSendIntervalManager>::set(sendInterval_);
    QVXAgentControllerImpl::setCommunicationsManagerFactory(
        [this](std::shared_ptr<QVXAgentController> controller) {
          comms_ = std::make_shared<FakeCommunications>(controller);
          comms_->startCommThread();
          return comms_;
        });
  }
  void TearDown() override {
    if (controller_) {
      if (auto queue = controller_->sessionSwitchQueue()) queue->waitUntilAllOperationsAreFinished();
    }
    endBackgroundWait();
    QVXAgentControllerImpl::setCommunicationsManagerFactory(nullptr);
    ServiceSlot<QVXSendIntervalManager>::set(nullptr);
  }

  // A test that sent the app to the background with a send under way leaves the controller's
  // thread waiting for the send in steps of 1 s of the clock. Left alone, it would wake at a later
  // test's clock and, where sleeps move that clock, move it on by a second at every step: the
  // task expires here and the wait ends within this test.
  void endBackgroundWait() {
    auto app = platform::UIApplication::sharedApplication();
    if (app->runningBackgroundTasks().empty()) return;
    const bool observable = globals_->dbManager() == db_;
    const int ended = db_->count(QVXDBCategoryEndBackgroundTask);
    app->expireBackgroundTasks();
    if (comms_) comms_->inProgress = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      clock_->advance(1.0);
      std::this_thread::yield();
    } while (observable && db_->count(QVXDBCategoryEndBackgroundTask) == ended &&
             std::chrono::steady_clock::now() < limit);
  }

  // The controller with its first session, capturing.
  std::shared_ptr<QVXAgentControllerImpl> start() {
    // A shutdown lets the database manager go; the next start takes the fake again.
    if (!globals_->dbManager()) globals_->setDbManager(db_);
    QVXApplicationSettings application{"app-id", "Demo", platform::Date(kNow)};
    controller_ = QVXAgentControllerImpl::getSingletonAndCreateNewSession(
        application, "https://beacon.example/mbeacon/", false, "8.349.1.1007");
    globals_->setRunning(true);
    globals_->setCapturingStatus(true);
    return controller_;
  }

  std::shared_ptr<QVXSessionInfo> current() { return globals_->sessionCache()->sessionInfo(); }

  std::shared_ptr<ControllerDatabase> db_ = std::make_shared<ControllerDatabase>();
  std::shared_ptr<SplitSendInterval> sendInterval_ = std::make_shared<SplitSendInterval>();
  std::shared_ptr<FakeCommunications> comms_;
  std::shared_ptr<QVXAgentControllerImpl> controller_;
};

}  // namespace qvx::testing
