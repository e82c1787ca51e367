/*
 * Tests the periodic work on automatic user actions: a tick closes the current action when its
 * time is up, and a sweep closes pending actions past a maximum age. An action becomes pending
 * when it still has an open request and a newer action takes its place. Most tests move the clock
 * and call tick and sweep themselves, which gives exact control over the age at each step. The
 * last test instead runs several threads against the same static state and checks that no action
 * is left more than once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "platform/uikit/uikit.h"
#include "tests/agent/classic/Instrumentation/manager_fixture.h"
#include "tests/support/fresh_process.h"

namespace qvx::testing {
namespace {

class AutoUserActionThreadTest : public ManagerTest {
 protected:
  // A pending action: current with an open request, then replaced.
  QVXAction::Ptr pendingAction(const std::string& name, uint32_t request) {
    // The request attaches to the action that is current, so it must be opened directly after the
    // creation. The caller then creates another action, and that makes this one pending.
    auto action = create(name);
    Manager::getInternalActionTagIdForRequestId(request);
    return action;
  }
};

TEST_F(AutoUserActionThreadTest, ATickClosesTheCurrentActionWithinATickOfItsLimit) {
  spendFirst();
  auto action = create("Tap");
  // The limit lies between the two readings: after 0.5 seconds the tick leaves the action open,
  // and after 0.6 seconds it closes it.
  advance(0.5);
  Manager::autoUserActionTick();
  EXPECT_FALSE(action->left());
  advance(0.1);
  Manager::autoUserActionTick();
  EXPECT_TRUE(action->left());
  EXPECT_EQ(db_->insertedCopy().back(), action->measurement());
}

TEST_F(AutoUserActionThreadTest, TheSweepClosesPendingActionsOlderThanTheMaximumInListOrder) {
  // The thread of the first installation would sweep and tick alongside as the clock moves.
  inFreshProcess([&] {
    spendFirst();
    auto first = pendingAction("First", 1);
    auto second = pendingAction("Second", 2);
    create("Current");
    // Creating Second pushed out First, and creating Current pushed out Second, so the list is in
    // order of creation.
    ASSERT_EQ(Manager::pendingAutoUserActions(), (std::vector<QVXAction::Ptr>{first, second}));
    // An age of exactly 60 seconds is still allowed; one millisecond more, below, is too old.
    advance(60);
    Manager::autoUserActionSweep();
    EXPECT_EQ(Manager::pendingAutoUserActions().size(), 2u);
    advance(0.001);
    // Cleared so that the order checked below holds just the leaves of the second sweep.
    sendInterval_->leftOrder.clear();
    Manager::autoUserActionSweep();
    EXPECT_TRUE(Manager::pendingAutoUserActions().empty());
    EXPECT_EQ(sendInterval_->leftOrder, (std::vector<int32_t>{first->tagId(), second->tagId()}));
    EXPECT_EQ(linesWith("Thread leaving expired pending auto user action").size(), 2u);
  });
}

// A store whose inserts fail.
class FailingDatabase final : public QVXDataPersistanceProtocol {
 public:
  bool enqueueCategory(int32_t, std::any) override { return true; }
  // Throws on the insert, the step through which a finished action reaches the store; the other
  // calls succeed.
  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement>) override {
    throw std::runtime_error("disk gone");
  }
  void waitUntilQueueEmpty() override {}
};

TEST_F(AutoUserActionThreadTest, AFailingLeaveIsReportedAndTheThreadGoesOn) {
  // The thread of the first installation would sweep and tick alongside as the clock moves.
  inFreshProcess([&] {
    spendFirst();
    auto first = pendingAction("First", 1);
    auto second = pendingAction("Second", 2);
    create("Current");
    // Swapped in once the actions exist, so it is their leaving, not their creation, that meets
    // the failing store.
    globals_->setDbManager(std::make_shared<FailingDatabase>());
    advance(61);
    Manager::autoUserActionSweep();
    // An exception from First must not keep the sweep from reaching Second. Both leave the list
    // and count as left although nothing was stored, so the next sweep does not meet them again.
    EXPECT_TRUE(Manager::pendingAutoUserActions().empty());
    EXPECT_TRUE(first->left());
    EXPECT_TRUE(second->left());
    int reports = 0;
    for (const auto& name : selfMonitoring_->names()) {
      if (name == "SelfMonitoringErrorAutoUserActionThread") ++reports;
    }
    EXPECT_EQ(reports, 2);
    EXPECT_FALSE(linesWith("Auto user action thread leave failed: disk gone").empty());
    Manager::autoUserActionTick();  // the current one expires, its leave fails too
    EXPECT_EQ(Manager::checkCurrentAutoUserActionExists(), nullptr);
  });
}

// Creations on the main thread, integrations and request ends on others, installation and
// callback swaps at the same time: each action ends once.
TEST_F(AutoUserActionThreadTest, ConcurrentUseEndsEachActionOnce) {
  spendFirst();
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&done, t] {
      for (uint32_t i = 0; !done.load(); ++i) {
        // Thread t numbers its requests from t x 100000, so thread 2 starts at 200000. The threads
        // use different ids as long as none of them gets through 100000 rounds.
        const uint32_t id = static_cast<uint32_t>(t) * 100000 + i;
        Manager::getInternalActionTagIdForRequestId(id);
        if (i % 3 == 0) Manager::integrateActionWithName(std::string("Search"));
        Manager::setWebRequestEndTime(platform::Date(kNow), id, 0);
      }
    });
  }
  threads.emplace_back([&done] {
    auto control = platform::UIView::make<platform::UIControl>(platform::UIControl::staticClass());
    while (!done.load()) {
      control->addTarget(nullptr, platform::Sel::named("tap:"), 0x40);
      (void)QVXExcludedControlAccess::getExcludeTableView();
      (void)Manager::excludedUserClasses();
    }
  });
  threads.emplace_back([&done] {
    for (int i = 0; !done.load(); ++i) {
      Manager::setAutoUserActionCreationCallback(
          i % 2 ? Manager::CreationCallback() : [](const QVXAction::Ptr&) {});
    }
  });
  std::vector<QVXAction::Ptr> made;
  for (int i = 0; i < 100; ++i) {
    // A creation may return null, so just the real actions are kept; the check at the end makes
    // sure there was at least one.
    if (auto a = create("Tap" + std::to_string(i))) made.push_back(a);
    // Runs at every tenth round and changes the list each time: Button at 0, 20 and 40, TableView
    // at 10 and 30. The other threads read the lists meanwhile.
    if (i % 10 == 0) Manager::installExcludingControls({i % 20 ? "TableView" : "Button"}, {"X"});
    Manager::autoUserActionTick();
  }
  done = true;
  // The threads must have ended before the counts are read below, since that loop takes no lock.
  for (auto& t : threads) t.join();
  // At most once, not exactly once: an action may still be open when the test stops.
  for (const auto& [action, count] : sendInterval_->left) EXPECT_LE(count, 1) << action->tagId();
  EXPECT_FALSE(made.empty());
}

}  // namespace
}  // namespace qvx::testing
