#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "agent/classic/Quorvane/Communication/qvx_send_interval_manager_impl.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/run_loop.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using platform::RunLoop;

// Keeps the directives queued on the normal queue, with the machine time they came.
class DirectiveController final : public QVXAgentController {
 public:
  QVXApplicationSettings application() const override { return {"app-id", "Demo", std::nullopt}; }
  std::string agentApiVersion() const override { return "1"; }
  void refreshSampleRate() override {}
  void enqueueNotificationNormal(std::shared_ptr<QVXInternalDirective> directive) override {
    std::lock_guard lock(mutex);
    codes.push_back(directive->directive());
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return codes.size();
  }
  std::mutex mutex;
  std::vector<int32_t> codes;
};

class SendIntervalTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    globals_->setAgentController(controller_);
    ServiceSlot<QVXSendIntervalManager>::set(manager_);
  }
  void TearDown() override {
    if (manager_->running()) manager_->stop();
    RunLoop::main().runFor(0);
    ActionTest::TearDown();
  }
  // Starts and waits until the first timer is armed.
  void startAndArm() {
    manager_->start();
    ASSERT_TRUE(RunLoop::main().runUntil(
        [this] { return manager_->sendTimer() && manager_->sendTimer()->isValid(); }, 1.0));
  }

  std::shared_ptr<DirectiveController> controller_ = std::make_shared<DirectiveController>();
  std::shared_ptr<QVXSendIntervalManagerImpl> manager_ = std::make_shared<QVXSendIntervalManagerImpl>();
};

TEST_F(SendIntervalTest, IntervalsAreClamped) {
  struct Case {
    double in, stored;
  };
  for (const Case& c : {Case{5, 10}, Case{600, 540}, Case{10, 10}, Case{1, 1}, Case{0, 0}}) {
    manager_->setSendInterval(c.in);
    EXPECT_EQ(manager_->getSendInterval(), c.stored) << c.in;
  }
  manager_->start();
  EXPECT_FALSE(manager_->running());
  EXPECT_EQ(linesWith("Interval based sending not started - send interval is 0.00").size(), 1u);

  manager_->setSendInterval(120);  // capture is on: starts
  EXPECT_TRUE(manager_->running());
  ASSERT_TRUE(RunLoop::main().runUntil([this] { return manager_->sendTimer() != nullptr; }, 1.0));
  manager_->setSendInterval(1);  // switches interval sending off
  EXPECT_FALSE(manager_->running());
}

TEST_F(SendIntervalTest, OneGetMetricsPerIntervalAndFlushesInBetween) {
  startAndArm();
  RunLoop::main().runFor(119);
  EXPECT_EQ(controller_->count(), 0u);
  RunLoop::main().runFor(1.5);
  EXPECT_EQ(controller_->codes, (std::vector<int32_t>{6}));

  RunLoop::main().runFor(30);
  manager_->flushData();  // one more, the timer stays where it is
  EXPECT_EQ(controller_->count(), 2u);
  RunLoop::main().runFor(89);
  EXPECT_EQ(controller_->count(), 2u);
  RunLoop::main().runFor(1.5);
  EXPECT_EQ(controller_->count(), 3u);

  // A quick stop and start leaves one timer chain. Each start arms its timer from a worker; both
  // have armed (the later replacing the earlier) before the clock moves on, so that neither reads
  // the time of a later step.
  RunLoop::main().runFor(0);
  const auto armed = linesWith("_sendTimer updated").size();
  manager_->stop();
  manager_->start();
  manager_->stop();
  manager_->start();
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] { return linesWith("_sendTimer updated").size() >= armed + 2; }, 10.0));
  RunLoop::main().runFor(360.5);
  EXPECT_EQ(controller_->count(), 6u);
}

TEST_F(SendIntervalTest, OpenActionsBringTheSendForwardOrTimeOut) {
  startAndArm();
  auto old = QVXAction::enterActionWithName("old");
  advance(100);
  auto recent = QVXAction::enterActionWithName("recent");
  EXPECT_TRUE(manager_->hasActions());
  EXPECT_EQ(manager_->openActionCount(), 2u);

  advance(500);  // "old" is 600 s old, "recent" 500 s
  const auto now = Assembly::shared().getTimeline()->agentTime();
  manager_->internal_updateSendTimes(now);
  EXPECT_EQ(manager_->openActionCount(), 1u);
  EXPECT_EQ(linesWith("removed timed out action 'old:").size(), 1u);
  EXPECT_EQ(manager_->nextSendTime(), now.addingTimeInterval(60));

  // The last open action ends: a waiting block runs, the session-switch may go.
  bool ran = false;
  manager_->addNoOpenActionBlock([&ran] { ran = true; });
  EXPECT_FALSE(ran);
  recent->leaveAction();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(manager_->hasActions());
  manager_->addNoOpenActionBlock([&ran] { ran = false; });  // none open: at once
  EXPECT_FALSE(ran);
  (void)old;
}

TEST_F(SendIntervalTest, AWallClockJumpKeepsTheScheduleAndIsReportedOnce) {
  startAndArm();
  clock_->advanceWallTime(300);
  RunLoop::main().runFor(120.5);
  EXPECT_EQ(controller_->count(), 1u);  // armed again after a jump of 5 minutes
  RunLoop::main().runFor(120);
  EXPECT_EQ(controller_->count(), 2u);
  const auto names = selfMonitoring_->names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "SelfMonitoringTimeDrift"), 1);
  EXPECT_GE(linesWith("The clock seems to be changed while the agent was running.").size(), 2u);
}

TEST_F(SendIntervalTest, LeavingAllOpenActionsEndsRootsOnly) {
  startAndArm();
  auto root = QVXAction::enterActionWithName("root");
  auto child = QVXAction::enterActionWithName("child", root);
  manager_->leaveAllOpenActions();
  EXPECT_EQ(manager_->openActionCount(), 0u);
  EXPECT_FALSE(manager_->hasActions());
  EXPECT_EQ(root->leaveAction(), -6);  // already ended
}

TEST_F(SendIntervalTest, TheSessionSwitchCallbackRunsWhenTheLastActionEnds) {
  startAndArm();
  auto action = QVXAction::enterActionWithName("open");
  platform::DispatchSemaphore called(0);
  manager_->setNoOpenActionsCallback([&called] { called.signal(); });
  action->leaveAction();
  called.wait();  // signalled from the high-priority queue
  EXPECT_TRUE(manager_->getNoOpenActionsCallback() != nullptr);  // kept until its owner clears it
  manager_->setNoOpenActionsCallback(nullptr);
  EXPECT_EQ(manager_->getNoOpenActionsCallback(), nullptr);
}

}  // namespace
}  // namespace qvx::testing
