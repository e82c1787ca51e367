/*
 * Exercises automatic actions and the lifecycle actions that hang under them, from opening to
 * leaving, discarding or cancelling. A lifecycle action has no record of its own; leaving it
 * passes its end time to the parent, which uses it for its own duration. Leaving an automatic
 * action queues its record and returns 2, while a repeated end returns a negative code. The tests
 * share the fixture's clock, database and send interval, as well as a running sequence counter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using Ptr = QVXAction::Ptr;

class AutomaticActionTest : public ActionTest {
 protected:
  // Opens an action with no explicit start time, both flags off and action group 1.
  Ptr enterAutomatic(const std::string& name = "tap") {
    return QVXAction::enterInternalActionWithName(name, std::nullopt, false, false, 1);
  }
};

// The duration runs from the start to the later of the child's stop and the lifecycle end: with a
// child at 4 s and a lifecycle end at 3 s it is 4 s. With nothing inside, it is 1 ms rather than
// zero.
TEST_F(AutomaticActionTest, StopTimeComesFromWhatHappenedInside) {
  struct Row {
    const char* name;
    // Both times are seconds after the action's start, not after now(); an empty value skips that
    // step.
    std::optional<double> childStop;
    std::optional<double> lifecycleEnd;
    double expected;
  };
  const Row rows[] = {
      {"nothing", std::nullopt, std::nullopt, 0.001},
      {"child 2 s, lifecycle 3 s", 2.0, 3.0, 3.0},
      {"child 4 s, lifecycle 3 s", 4.0, 3.0, 4.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The start lies 10 s after now(), so the offsets below add the same base. A lifecycle end at
    // 13 s therefore gives a duration of 3 s.
    const double base = 10.0;
    auto action = QVXAction::enterInternalActionWithName(
        std::string("tap"), now().addingTimeInterval(base), false, false, 1);
    ASSERT_NE(action, nullptr);
    if (row.childStop) action->setEndTime(now().addingTimeInterval(base + *row.childStop));
    if (row.lifecycleEnd) {
      auto screen =
          QVXAction::enterLifecycleActionWithControllerName(std::string("Screen"), action);
      EXPECT_TRUE(action->hasActiveLifecycle());
      // The screen has to be left before its parent, because this call is what hands the end time
      // over and clears the active lifecycle.
      ASSERT_EQ(screen->leaveLifecycleActionWithEndTime(
                    now().addingTimeInterval(base + *row.lifecycleEnd)),
                2);
      EXPECT_FALSE(action->hasActiveLifecycle());
      EXPECT_FALSE(action->isEmpty());
    }
    ASSERT_EQ(action->leaveInternalAction(), 2);
    const auto record = action->actionMeasurement();
    EXPECT_EQ(record->eventType(), QVXEventTypeAutoAction);
    EXPECT_NEAR(record->duration(), row.expected, 1e-6);
    EXPECT_EQ(lastQueued(), record);
    // A second leave is refused with -6, as the action has already ended.
    EXPECT_EQ(action->leaveInternalAction(), -6);
  }
}

// A refused opening still uses up a number. If before is 7, the empty name takes 8, the check
// draws 9 and the next action carries 10, hence before + 3.
TEST_F(AutomaticActionTest, OpeningDrawsASequenceNumberEvenForAnEmptyName) {
  const int32_t before = QVXSequenceNextLifecycleSequenceNumber();
  EXPECT_EQ(enterAutomatic(""), nullptr);
  EXPECT_EQ(globals_->lastErrorCode(), -5);
  EXPECT_EQ(QVXSequenceNextLifecycleSequenceNumber(), before + 2);

  auto action =
      QVXAction::enterInternalActionWithName(std::string("tap"), std::nullopt, true, true, 3);
  EXPECT_EQ(action->actionMeasurement()->lifecycleSequence0(), static_cast<uint32_t>(before + 3));
  EXPECT_EQ(action->actionGroup(), 3u);
  EXPECT_TRUE(action->createdForLifecycle());
  EXPECT_TRUE(action->isDelayedTimeout());
  EXPECT_EQ(sendInterval_->enteredCount(action), 1);
  EXPECT_EQ(QVXThreadInfo::getCurrentActionIncludingLifecycle(false), nullptr);  // the instrumentation keeps it, not the thread stack
}

TEST_F(AutomaticActionTest, ResettingTheDelayedTimeoutAddsTheTimeSinceTheStart) {
  auto action =
      QVXAction::enterInternalActionWithName(std::string("tap"), std::nullopt, false, true, 1);
  advance(3);
  // Clears the flag and adds the 3 s since the start to the interval; later increments build on
  // that sum, giving 3.5.
  action->resetDelayedTimeout();
  EXPECT_FALSE(action->isDelayedTimeout());
  EXPECT_DOUBLE_EQ(action->getDelayedTimeoutInterval(), 3.0);
  action->incrementDelayedTimeoutInterval(0.5);
  EXPECT_DOUBLE_EQ(action->getDelayedTimeoutInterval(), 3.5);
}

TEST_F(AutomaticActionTest, LifecycleActionsHangUnderTheirParentWithoutARecord) {
  auto automatic = enterAutomatic();
  auto screen = QVXAction::enterLifecycleActionWithControllerName(std::string("Screen"), automatic);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->actionMeasurement(), nullptr);
  EXPECT_EQ(automatic->totalTreeSize(), 1);  // the budget is not touched here
  EXPECT_EQ(QVXThreadInfo::getCurrentActionIncludingLifecycle(true), screen);
  EXPECT_EQ(sendInterval_->enteredCount(screen), 0);

  // A parent keeps its later lifecycle end, and is no longer empty.
  automatic->removeLifecycleChild(nullptr, now().addingTimeInterval(8));
  // The parent already has a lifecycle end at 8 s, so this earlier end at 2 s must not pull it
  // back. getStartTime() answers that same lifecycle end here, not the moment of entry.
  ASSERT_EQ(screen->leaveLifecycleActionWithEndTime(now().addingTimeInterval(2)), 2);
  EXPECT_EQ(automatic->lifecycleEndTime(), now().addingTimeInterval(8));
  EXPECT_EQ(automatic->getStartTime(), now().addingTimeInterval(8));
  EXPECT_EQ(QVXThreadInfo::getCurrentActionIncludingLifecycle(true), nullptr);
  EXPECT_EQ(screen->leaveLifecycleActionWithEndTime(std::nullopt), -6);

  // Renaming: a record marks the change; a lifecycle action only changes its name.
  automatic->setName(std::string("Touch on Buy"));
  EXPECT_EQ(automatic->getName(), "Touch on Buy");
  EXPECT_TRUE(automatic->actionMeasurement()->modifiedName());
  // The screen has been left and has no record, so renaming must work without one. Names are cut
  // to 250 characters: 260 go in and 250 remain.
  screen->setName(std::string(260, 's'));
  EXPECT_EQ(screen->getName(), std::string(250, 's'));
}

// Discarding ends the action without storing anything, and a later leave gives -6 as after a
// normal end. Cancelling is told apart: the leave that follows gives -7.
TEST_F(AutomaticActionTest, DiscardingEndsWithoutARecordAndRefusalsAreSilent) {
  auto action = enterAutomatic();
  action->discardInternalAction();
  EXPECT_TRUE(action->left());
  EXPECT_TRUE(db_->insertedCopy().empty());
  EXPECT_EQ(action->leaveInternalAction(), -6);

  auto cancelled = enterAutomatic();
  ASSERT_EQ(cancelled->cancelActionInternal(), 2);
  EXPECT_EQ(cancelled->leaveInternalAction(), -7);

  // Set last, because from here on both kinds of opening return null.
  setPrivacy(true, 0);  // nothing may be collected
  EXPECT_EQ(enterAutomatic(), nullptr);
  EXPECT_EQ(QVXAction::enterLifecycleActionWithControllerName(std::string("S"), nullptr), nullptr);
}

}  // namespace
}  // namespace qvx::testing
