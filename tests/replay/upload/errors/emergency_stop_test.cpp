// The emergency stop on the real worker queue over a sandbox store and screenshot folder: queued
// upload work is cancelled, the stop runs next and wipes store and folder, the current session is
// cleared by the main queue, repeated stops remove once, a failing removal is reported, and the
// stop reaches the handler through its fan-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/dispatch/main_queue.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/proxy_emergency_stop.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"
#include "tests/support/replay_upload_fakes.h"

namespace qvx::replay::upkeep_test {
namespace emergency_stop_test {

// A queued operation whose body is the test's; it records its name when its body runs.
class NamedOperation : public AsyncOperation {
 public:
  NamedOperation(std::string name, std::function<void()> body,
                 std::function<void(const std::string&)> record)
      : name_(std::move(name)), body_(std::move(body)), record_(std::move(record)) {}

 protected:
  void execute() override {
    record_(name_);
    if (body_) body_();
    finish();
  }

 private:
  const std::string name_;
  const std::function<void()> body_;
  const std::function<void(const std::string&)> record_;
};

// The stop's factory, signalling once the handler's closure of a stop has run (a stop finishes
// before its closure runs, so the queue alone does not say when the lines are written). The
// closures hold only shared state, and waitForEveryReport() lets the test end after the last one.
class SignallingStopFactory : public EmergencyStopOperationFactory {
 public:
  using EmergencyStopOperationFactory::EmergencyStopOperationFactory;
  std::shared_ptr<AsyncOperation> makeOperation(EmergencyStopOperationType kind) override {
    auto work = std::get<EmergencyStopOperationType::EmergencyStop>(std::move(kind.value()));
    auto operation = EmergencyStopOperationFactory::makeOperation(EmergencyStopOperationType::emergencyStop(
        [reports = reports_, reported = reported, onSuccess = std::move(work.onSuccess)]() mutable {
          onSuccess();
          reported.signal();
          reports->add();
        },
        [reports = reports_, reported = reported,
         onErrors = std::move(work.onErrors)](const std::vector<ReplayError>& errors) mutable {
          onErrors(errors);
          reported.signal();
          reports->add();
        }));
    std::lock_guard lock(reports_->mutex);
    made_.push_back(operation);
    return operation;
  }
  // Waits until every stop that was not cancelled has run its closure.
  void waitForEveryReport() {
    std::unique_lock lock(reports_->mutex);
    reports_->changed.wait(lock, [this] {
      const auto expected = std::count_if(made_.begin(), made_.end(),
                                          [](const auto& made) { return !made->isCancelled(); });
      return reports_->count >= expected;
    });
  }
  platform::DispatchSemaphore reported{0};

 private:
  struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    long count = 0;
    void add() {
      std::lock_guard lock(mutex);
      ++count;
      changed.notify_all();
    }
  };
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  std::vector<std::shared_ptr<AsyncOperation>> made_;
};

class EmergencyStopTest : public StorageUpkeepTest {
 protected:
  void SetUp() override {
    StorageUpkeepTest::SetUp();
    removal_ = std::make_shared<testing::ScriptedRemoveAllDataFactory>(client(), localStorageFactory_);
    stops_ = std::make_shared<SignallingStopFactory>(removal_);
    handler_ = std::make_shared<EmergencyStopHandler>(worker_, stops_, current_);
  }
  void TearDown() override {
    worker_->pendingOperations()->waitUntilAllOperationsAreFinished();
    stops_->waitForEveryReport();
    platform::drainMainQueue();
    StorageUpkeepTest::TearDown();
  }

  std::shared_ptr<NamedOperation> named(std::string name, std::function<void()> body = nullptr) {
    return std::make_shared<NamedOperation>(std::move(name), std::move(body),
                                            [this](const std::string& ran) {
                                              std::lock_guard lock(mutex_);
                                              ran_.push_back(ran);
                                            });
  }
  std::vector<std::string> ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }
  // Holds the queue in a running operation until `release` is signalled, then runs `inside`.
  void holdQueue(std::function<void()> inside) {
    worker_->addOperation(named("running", [this, inside = std::move(inside)] {
      release_.wait();
      inside();
    }));
  }
  // Stores a session with two screenshots and makes it current.
  std::shared_ptr<Session> recordSession() {
    auto session = makeSession("A", 1);
    trackTouch(session, upkeepImage(1024, 1));
    trackTouch(session, upkeepImage(1024, 2));
    current_->setCurrentSession(session);
    EXPECT_EQ(filesOnDisk().size(), 2u);
    EXPECT_EQ(events().size(), 2u);
    logger_->clear();
    return session;
  }
  std::vector<std::string> stopLines() {
    std::vector<std::string> lines;
    for (const auto& message : messages()) {
      if (message.find("stopp") != std::string::npos) lines.push_back(message);
    }
    return lines;
  }

  std::shared_ptr<Worker> worker_ = std::make_shared<Worker>();
  std::shared_ptr<testing::ScriptedRemoveAllDataFactory> removal_;
  std::shared_ptr<SignallingStopFactory> stops_;
  std::shared_ptr<EmergencyStopHandler> handler_;
  platform::DispatchSemaphore release_{0};
  std::mutex mutex_;
  std::vector<std::string> ran_;
};

TEST_F(EmergencyStopTest, QueuedUploadsAreCancelledAndTheStopWipesStoreAndFolderNext) {
  recordSession();
  holdQueue([this] {
    handler_->triggerEmergencyStop();
    // Work queued after the stop runs after it.
    worker_->addOperation(named("later", [this] { EXPECT_EQ(removal_->removals(), 1); }));
  });
  for (const char* name : {"upload 1", "upload 2", "upload 3"}) worker_->addOperation(named(name));
  release_.signal();
  stops_->reported.wait();
  worker_->pendingOperations()->waitUntilAllOperationsAreFinished();

  EXPECT_EQ(ran(), (std::vector<std::string>{"running", "later"}));
  EXPECT_EQ(stopLines(),
            (std::vector<std::string>{"Agent completely stopped!", "Agent correctly stopped!"}));
  EXPECT_EQ(removal_->removals(), 1);
  EXPECT_TRUE(filesOnDisk().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(storedVisits().empty());
}

TEST_F(EmergencyStopTest, TheCurrentSessionIsClearedOnlyByTheMainQueue) {
  const auto session = recordSession();
  handler_->triggerEmergencyStop();
  worker_->pendingOperations()->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(current_->currentSession(), session);
  EXPECT_GE(platform::drainMainQueue(), 1u);
  EXPECT_EQ(current_->currentSession(), nullptr);
}

TEST_F(EmergencyStopTest, ASecondStopBeforeTheFirstRanRemovesOnce) {
  recordSession();
  holdQueue([this] {
    handler_->triggerEmergencyStop();
    handler_->triggerEmergencyStop();
  });
  release_.signal();
  stops_->reported.wait();
  worker_->pendingOperations()->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(removal_->removals(), 1);
  EXPECT_EQ(stopLines(),
            (std::vector<std::string>{"Agent completely stopped!", "Agent correctly stopped!"}));
  EXPECT_TRUE(filesOnDisk().empty());
}

TEST_F(EmergencyStopTest, AFailingRemovalIsReportedOnceAndNotAsAStop) {
  recordSession();
  removal_->failWith({ReplayError("Refusal", 1, "first"), ReplayError("Refusal", 2, "second")});
  handler_->triggerEmergencyStop();
  stops_->reported.wait();
  EXPECT_EQ(countWith("Errors stopping the agent: [Refusal(code: 1), Refusal(code: 2)]",
                      LogLevel::severe),
            1u);
  EXPECT_EQ(logger_->count("Agent completely stopped!"), 0u);
  EXPECT_EQ(logger_->count("Agent correctly stopped!"), 0u);
  EXPECT_EQ(filesOnDisk().size(), 2u);
}

TEST_F(EmergencyStopTest, TheFanOutReachesTheHandlerOnlyOnceItWasAdded) {
  recordSession();
  platform::drainMainQueue();
  ProxyEmergencyStop proxy;
  proxy.triggerEmergencyStop();
  worker_->pendingOperations()->waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(platform::mainQueueHasWork());
  EXPECT_EQ(removal_->removals(), 0);

  proxy.addListener(handler_);
  proxy.triggerEmergencyStop();
  stops_->reported.wait();
  EXPECT_EQ(removal_->removals(), 1);
  EXPECT_TRUE(filesOnDisk().empty());
  EXPECT_TRUE(platform::mainQueueHasWork());
}

}  // namespace emergency_stop_test
}  // namespace qvx::replay::upkeep_test
